#include "ServerPage.h"

#include "Alignment.h"
#include "AnsiText.h"
#include "Capture.h"
#include "ConnectionsPage.h"
#include "ConvertError.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "ErrorReport.h"
#include "LinkedFields.h"
#include "LogView.h"
#include "PageCapture.h"
#include "PageLifetime.h"
#include "PortText.h"
#include "RepaintThrottle.h"
#include "RtlConvert.h"
#include "SendToEach.h"
#include "SendToolsPanel.h"
#include "SendToolsStore.h"
#include "ServerSendTarget.h"
#include "ServerSocket.h"
#include "SocketErrorEntry.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"

#include <QCheckBox>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {
const QString listenCaption = QStringLiteral("侦听");
const QString closeCaption = QStringLiteral("关闭");
} // namespace

ServerPage::ServerPage(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    InstallAlignment(this);
    ServerSocket = new TServerSocket(this);
    ToolsTarget = new ServerSendTarget(*this, *ServerSocket, *EdtHEX);
    // Made after the views, so that it is destroyed after them.
    ServerLog = new PageCapture(QStringLiteral("ServerCapture"), *MemoASCII, *MemoHEX, {}, this);
    ServerCapture = ServerLog->capture();
    ReceiveCountRepaint = new RepaintThrottle(EdtReceiveCount);
    ServerSocket->setObjectName(QStringLiteral("ServerSocket"));
    ToolsTarget->setLog(*ServerCapture);
    // The total is laid out anew at every received chunk. Digits need no
    // shaping, and skipping it roughly halves the cost of each new total;
    // only this one attribute is set, the rest is inherited as before.
    QFont countFont;
    countFont.setStyleStrategy(QFont::PreferNoShaping);
    EdtReceiveCount->setFont(countFont);

    connect(EdtASCII, &EntryField::textChanged, this, &ServerPage::EdtASCIIChange);
    connect(EdtHEX, &EntryField::textChanged, this, &ServerPage::EdtHEXChange);
    connect(BtnServerSend, &QPushButton::clicked, this, &ServerPage::BtnServerSendClick);
    connect(BtnListen, &QPushButton::clicked, this, &ServerPage::BtnListenClick);
    connect(BtnClearServerLog, &QPushButton::clicked, this, &ServerPage::BtnClearServerLogClick);

    // The socket's events: every one of them is bound here.
    connect(ServerSocket, &TServerSocket::ClientConnect, this, &ServerPage::ServerSocketClientConnect);
    connect(ServerSocket, &TServerSocket::ClientDisconnect, this, &ServerPage::ServerSocketClientDisconnect);
    connect(ServerSocket, &TServerSocket::ClientRead, this, &ServerPage::ServerSocketClientRead);
    connect(ServerSocket, &TServerSocket::ClientError, this,
            [this](TCustomWinSocket *Socket, const SocketError &Error) {
                RaiseSocketErrorEvent(Error, [this, Socket](TErrorEvent ErrorEvent, int &ErrorCode) {
                    ServerSocketClientError(Socket, ErrorEvent, ErrorCode);
                });
            });
    // A page whose writer has fallen behind reads nothing until it catches up.
    connect(ServerCapture, &Capture::caughtUp, this, [this] { ServerSocket->setReadingPaused(false); });
    // The server stops: its connections close without their events.
    connect(ServerSocket, &TServerSocket::ConnectionsDropping, this, [this] {
        for (const quint32 source : std::as_const(ServerSources))
            ServerLog->Dropped(source);
        ServerSources.clear();
    });

    connect(TabSheet7, &ConnectionsPage::titleChanged, this,
            [this](const QString &title) { PageControl2->setTabText(PageControl2->indexOf(TabSheet7), title); });
    TabSheet7->listConnectionsOf(*this);
    // A file from the send tools goes to the connections selected in the list.
    ToolsTarget->setSelection([this] { return TabSheet7->SelectedConnections(); });
}

ServerPage::~ServerPage()
{
    EndPageHandlers(*this);
}

void ServerPage::addSendTools(SendToolsStore &store)
{
    ToolsPanel = new SendToolsPanel(*ToolsTarget, store);
    // After the log pages: nothing of the page's own layout moves.
    ToolsPanel->setObjectName(QStringLiteral("ServerTools"));
    PageControl2->addTab(ToolsPanel, QStringLiteral("发送工具"));
}

void ServerPage::showStatusWith(PageCapture::StatusShown show)
{
    ServerLog->showStatusWith(std::move(show));
}

void ServerPage::setFieldWidth(int width)
{
    EdtASCII->resize(width, EdtASCII->height());
    EdtHEX->resize(width, EdtHEX->height());
}

void ServerPage::listen(quint16 port)
{
    if (ServerSocket->Active())
        return;
    EdtServerPort->setText(QString::number(port));
    BtnListen->click();
}

void ServerPage::setEcho(bool on)
{
    CbReply->setChecked(on);
}

void ServerPage::deactivateSocket()
{
    ServerSocket->setActive(false);
}

void ServerPage::BtnListenClick()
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
        // Told before the connections go, so that the tools say why they stopped.
        if (ServerSocket->Active())
            emit ToolsTarget->stopped(QStringLiteral("已停止：服务器已关闭"));
        ThrowSocketFailure(ServerSocket->setActive(!ServerSocket->Active()));
        if (ServerSocket->Active()) {
            BtnListen->setText(closeCaption);
            if (portPickedBySystem)
                EdtServerPort->setText(IntToStr(ServerSocket->LocalPort()));
        } else {
            BtnListen->setText(listenCaption);
            BtnServerSend->setEnabled(false);
            ServerLog->SetStatus(QString());
        }
        SetReceivedTotal(0);
    });
}

void ServerPage::BtnServerSendClick()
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
        SendToEach(targets, bytes, [this, &bytes](TCustomWinSocket &Socket) { RecordSent(Socket, bytes); });
    });
}

void ServerPage::RecordSent(const TCustomWinSocket &Socket, const QByteArray &bytes)
{
    // Nothing crosses the link for an empty send.
    if (!bytes.isEmpty() && CbShowReceiveData->isChecked())
        ServerCapture->append(bytes, Capture::Kind::Sent, ServerSourceOf(&Socket));
}

void ServerPage::BtnClearServerLogClick()
{
    Guarded([this] {
        MemoHEX->clear();
        MemoASCII->clear();
        SetReceivedTotal(0);
    });
}

void ServerPage::ServerSocketClientConnect(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        BtnServerSend->setEnabled(true);
        ServerSources.insert(Socket->AcceptNumber(), ServerLog->Connected(*Socket));
        ToolsTarget->connected(*Socket);
    });
}

void ServerPage::ServerSocketClientRead(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        const QByteArray chunk = Socket->ReceiveBytes();
        SetReceivedTotal(ReceivedTotal + chunk.size());
        if (CbShowReceiveData->isChecked()
            && ServerCapture->append(chunk, Capture::Kind::Received, ServerSourceOf(Socket))
            && ServerCapture->isBehind())
            ServerSocket->setReadingPaused(true);
        if (CbReply->isChecked() && Socket->SendBytes(chunk) >= 0)
            RecordSent(*Socket, chunk);
        if (Socket->Connected())
            emit ToolsTarget->received(Socket->AcceptNumber(), chunk);
    });
}

void ServerPage::ServerSocketClientDisconnect(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        ServerLog->Disconnected(*Socket, ServerSourceOf(Socket));
        ServerSources.remove(Socket->AcceptNumber());
        ToolsTarget->disconnected(*Socket);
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
        ServerLog->SetStatus(QString());
        emit ToolsTarget->stopped(QStringLiteral("已停止：连接已断开"));
    });
}

void ServerPage::ServerSocketClientError(TCustomWinSocket *, TErrorEvent, int &ErrorCode)
{
    GuardedSocketEvent([this, &ErrorCode] {
        AppendSocketErrorEntry(*MemoASCII, ErrorCode);
        ErrorCode = 0;
    });
}

QByteArray ServerPage::ServerSendBytes() const
{
    return SendBytesOfHex(AnsiOfText(EdtHEX->text()));
}

void ServerPage::SetReceivedTotal(qint64 total)
{
    ReceivedTotal = total;
    ReceiveCountRepaint->aboutToChange();
    EdtReceiveCount->setText(IntToStr(ReceivedTotal));
}

quint32 ServerPage::ServerSourceOf(const TCustomWinSocket *Socket)
{
    return ServerSources.value(Socket->AcceptNumber());
}

void ServerPage::EdtASCIIChange()
{
    Guarded([this] { ConvertTextToHex(*window(), *EdtASCII, *EdtHEX); });
}

void ServerPage::EdtHEXChange()
{
    Guarded([this] { ConvertHexToText(*window(), *EdtHEX, *EdtASCII); });
}
