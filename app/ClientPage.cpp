#include "Main.h"

#include "AnsiText.h"
#include "Capture.h"
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "ErrorReport.h"
#include "HexCodec.h"
#include "PortText.h"
#include "SocketErrorEntry.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"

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
            ClientSocket->setActive(false);
            ShowClientIdle();
            return;
        }
        ClientSocket->setAddress(EdtRemoteAddress->text());
        const auto port = ParsePort(EdtRemotePort->text());
        if (!port) {
            ShowInvalidPortMessage();
            return;
        }
        ClientSocket->setPort(*port);
        // Set before starting: an attempt that fails at once brings it back inside the call.
        BtnSend->setText(disconnectCaption);
        if (const auto failure = ClientSocket->setActive(true)) {
            BtnSend->setText(connectCaption);
            ThrowSocketFailure(failure);
        }
    });
}

void TFrmMain::BtnClientSendClick()
{
    Guarded([this] {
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
    GuardedSocketEvent([this, Socket] {
        BtnClientSend->setEnabled(true);
        SetClientStatus(QStringLiteral("Connected ") + Socket->Peer().hostText());
        ClientSource = ClientCapture->sourceId(Socket->Peer().toString());
    });
}

void TFrmMain::ClientSocketRead(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        const QByteArray chunk = Socket->ReceiveBytes();
        if (ClientCapture->append(chunk, Capture::Kind::Received, ClientSource)
            && ClientCapture->isBehind())
            ClientSocket->setReadingPaused(true);
    });
}

void TFrmMain::ClientSocketDisconnect(TCustomWinSocket *)
{
    GuardedSocketEvent([this] { ShowClientIdle(); });
}

void TFrmMain::ClientSocketError(TCustomWinSocket *, TErrorEvent ErrorEvent, int &ErrorCode)
{
    GuardedSocketEvent([this, ErrorEvent, &ErrorCode] {
        AppendSocketErrorEntry(*MemoASCII_Client, ErrorCode);
        ErrorCode = 0;
        // A failed attempt ends without a disconnect event.
        if (ErrorEvent == eeConnect)
            BtnSend->setText(connectCaption);
    });
}

void TFrmMain::ShowClientIdle()
{
    BtnSend->setText(connectCaption);
    BtnClientSend->setEnabled(false);
    SetClientStatus(QString());
}

void TFrmMain::ClientCaptureStopped(const QString &reason)
{
    const QString text = QStringLiteral("日志已停止记录：%1（清除日志后继续）").arg(reason);
    MemoASCII_Client->appendLine(AnsiOfText(text));
    StatusBar->setPanelText(1, text);
}

void TFrmMain::SetClientStatus(const QString &text)
{
    ClientStatus = text;
    ShowClientStatus();
}

void TFrmMain::ShowClientStatus()
{
    if (ClientCapture->isLogging())
        StatusBar->setPanelText(1, ClientStatus);
}
