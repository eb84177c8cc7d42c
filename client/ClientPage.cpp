/*
 * Drives the client side of the main window: one button opens and closes the connection, another
 * sends the hex field's bytes, and socket events update captions, status panel and capture. The
 * connect event registers the peer as a source, under which later chunks are appended.
 * showClientIdle() serves both the button and the disconnect event, so either way the controls end
 * up the same.
 */
#include "Main.h"

#include "AnsiText.h"
#include "Capture.h"
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "ErrorReport.h"
#include "HexCodec.h"
#include "PortText.h"
#include "SocketErrorEntry.h"

namespace {
const QString connectCaption = QStringLiteral("连接");
const QString disconnectCaption = QStringLiteral("断开");
}

void TFrmMain::BtnSendClick()
{
    Guarded([this] {
        // The caption follows the connection: "断开" while an attempt is
        // pending or the connection is up, "连接" otherwise.
        if (ClientSocket->Active() || ClientSocket->Connecting()) {
            // Reached for a pending attempt as well, which this calls off.
            ClientSocket->setActive(false);
            showClientIdle();
            return;
        }
        ClientSocket->setAddress(EdtRemoteAddress->text());
        const auto port = PortOfText(EdtRemotePort->text());
        if (!port)
            return;
        ClientSocket->setPort(*port);
        // Set before starting: an attempt that fails at once brings it back inside the call.
        BtnSend->setText(disconnectCaption);
        try {
            ClientSocket->setActive(true);
        } catch (...) {
            // Puts the caption back for an attempt that throws, then passes the exception on to
            // Guarded.
            BtnSend->setText(connectCaption);
            throw;
        }
    });
}

void TFrmMain::BtnClientSendClick()
{
    Guarded([this] {
        // Converted before the connection is looked at, so a bad hex pair is reported even while
        // disconnected.
        const QByteArray bytes = SendBytesOfHex(AnsiOfText(EdtHex_Client->text()));
        if (ClientSocket->Active())
            ClientSocket->Socket()->SendBytes(bytes);
    });
}

void TFrmMain::BtnClearClientLogClick()
{
    Guarded([this] {
        MemoHex_Client->clear();
        MemoASCII_Client->clear();
    });
}

void TFrmMain::ClientSocketConnect(TCustomWinSocket *Socket)
{
    Guarded([this, Socket] {
        BtnClientSend->setEnabled(true);
        const QString address = Socket->RemoteAddress();
        StatusBar->setPanelText(1, QStringLiteral("Connected ") + address);
        // Kept for the whole connection, so that ClientSocketRead need not look the peer up for
        // each chunk.
        m_clientSource = m_clientCapture->sourceId(address + QLatin1Char(':')
                                                   + QString::number(Socket->RemotePort()));
    });
}

void TFrmMain::ClientSocketRead(TCustomWinSocket *Socket)
{
    Guarded([this, Socket] {
        const QByteArray chunk = Socket->ReceiveBytes();
        // Only an accepted chunk leads to the isBehind() question; a yes also asks the capture to
        // report when it has caught up.
        if (m_clientCapture->append(chunk, Capture::Kind::Received, m_clientSource)
            && m_clientCapture->isBehind())
            ClientSocket->setReadingPaused(true);
    });
}

void TFrmMain::ClientSocketDisconnect(TCustomWinSocket *)
{
    Guarded([this] { showClientIdle(); });
}

void TFrmMain::ClientSocketError(TCustomWinSocket *, TErrorEvent ErrorEvent, int &ErrorCode)
{
    Guarded([this, ErrorEvent, &ErrorCode] {
        AppendSocketErrorEntry(*MemoASCII_Client, ErrorCode);
        // Cleared only after the entry is made, which needs the code; the caller sees the zero
        // through the reference.
        ErrorCode = 0;
        // A failed attempt ends without a disconnect event.
        if (ErrorEvent == eeConnect)
            BtnSend->setText(connectCaption);
    });
}

void TFrmMain::showClientIdle()
{
    BtnSend->setText(connectCaption);
    BtnClientSend->setEnabled(false);
    StatusBar->setPanelText(1, QString());
}

void TFrmMain::ClientCaptureStopped(const QString &reason)
{
    // Shown in the log and in the status panel, where the next connect or disconnect overwrites
    // it.
    const QString text = QStringLiteral("日志已停止记录：%1（清除日志后继续）").arg(reason);
    MemoASCII_Client->appendLine(AnsiOfText(text));
    StatusBar->setPanelText(1, text);
}
