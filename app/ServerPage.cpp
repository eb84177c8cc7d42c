#include "Main.h"

#include "AnsiText.h"
#include "Capture.h"
#include "CustomWinSocket.h"
#include "ErrorReport.h"
#include "HexCodec.h"
#include "PortText.h"
#include "RepaintThrottle.h"
#include "RtlConvert.h"
#include "SendToEach.h"
#include "ServerSocket.h"
#include "SocketErrorEntry.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"

namespace {
const QString listenCaption = QStringLiteral("侦听");
const QString closeCaption = QStringLiteral("关闭");
}

void TFrmMain::BtnListenClick()
{
    Guarded([this] {
        if (!ServerSocket->Active()) {
            const auto port = ParsePort(EdtServerPort->text());
            if (!port) {
                ShowInvalidPortMessage();
                return;
            }
            ServerSocket->setPort(*port);
        }
        const bool portPickedBySystem = ServerSocket->Port() == 0;
        ThrowSocketFailure(ServerSocket->setActive(!ServerSocket->Active()));
        if (ServerSocket->Active()) {
            BtnListen->setText(closeCaption);
            if (portPickedBySystem)
                EdtServerPort->setText(IntToStr(ServerSocket->LocalPort()));
        } else {
            BtnListen->setText(listenCaption);
            BtnServerSend->setEnabled(false);
            SetServerStatus(QString());
        }
        SetReceivedTotal(0);
    });
}

void TFrmMain::BtnServerSendClick()
{
    Guarded([this] {
        const QByteArray bytes = ServerSendBytes();
        if (!ServerSocket->Active())
            return;
        QList<QPointer<TCustomWinSocket>> targets;
        const int count = ServerSocket->ActiveConnections();
        targets.reserve(count);
        for (int i = 0; i < count; ++i)
            targets.append(ServerSocket->Connections(i));
        SendToEach(targets, bytes);
    });
}

void TFrmMain::BtnClearServerLogClick()
{
    Guarded([this] {
        MemoHEX->clear();
        MemoASCII->clear();
        SetReceivedTotal(0);
    });
}

void TFrmMain::ServerSocketClientConnect(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        BtnServerSend->setEnabled(true);
        SetServerStatus(QStringLiteral("Connected ") + Socket->Peer().hostText());
        ServerSources.insert(Socket->AcceptNumber(), ServerCapture->sourceId(Socket->Peer().toString()));
    });
}

void TFrmMain::ServerSocketClientRead(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        const QByteArray chunk = Socket->ReceiveBytes();
        SetReceivedTotal(ReceivedTotal + chunk.size());
        if (CbShowReceiveData->isChecked()
            && ServerCapture->append(chunk, Capture::Kind::Received, ServerSourceOf(Socket))
            && ServerCapture->isBehind())
            ServerSocket->setReadingPaused(true);
        if (CbReply->isChecked())
            Socket->SendBytes(chunk);
    });
}

void TFrmMain::ServerSocketClientDisconnect(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        ServerSources.remove(Socket->AcceptNumber());
        /* The closing connection is still in the list, and so is any other
           that closed on the same turn of the loop: each is released only
           later. The closing one is the last when no other is still open. */
        const int count = ServerSocket->ActiveConnections();
        for (int i = 0; i < count; ++i) {
            const TCustomWinSocket *other = ServerSocket->Connections(i);
            if (other != Socket && other->Connected())
                return;
        }
        BtnServerSend->setEnabled(false);
        SetServerStatus(QString());
    });
}

void TFrmMain::ServerSocketClientError(TCustomWinSocket *, TErrorEvent, int &ErrorCode)
{
    GuardedSocketEvent([this, &ErrorCode] {
        AppendSocketErrorEntry(*MemoASCII, ErrorCode);
        ErrorCode = 0;
    });
}

QByteArray TFrmMain::ServerSendBytes() const
{
    return SendBytesOfHex(AnsiOfText(EdtHEX->text()));
}

void TFrmMain::SetReceivedTotal(qint64 total)
{
    ReceivedTotal = total;
    ReceiveCountRepaint->aboutToChange();
    EdtReceiveCount->setText(IntToStr(ReceivedTotal));
}

quint32 TFrmMain::ServerSourceOf(const TCustomWinSocket *Socket)
{
    return ServerSources.value(Socket->AcceptNumber());
}

void TFrmMain::ServerCaptureStopped(const QString &reason)
{
    const QString text = QStringLiteral("日志已停止记录：%1（清除日志后继续）").arg(reason);
    MemoASCII->appendLine(AnsiOfText(text));
    StatusBar->setPanelText(0, text);
}

void TFrmMain::SetServerStatus(const QString &text)
{
    ServerStatus = text;
    ShowServerStatus();
}

void TFrmMain::ShowServerStatus()
{
    if (ServerCapture->isLogging())
        StatusBar->setPanelText(0, ServerStatus);
}
