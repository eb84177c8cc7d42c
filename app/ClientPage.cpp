#include "ClientPage.h"

#include "Alignment.h"
#include "Capture.h"
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "ErrorReport.h"
#include "EventSocket.h"
#include "PageLifetime.h"
#include "PortText.h"
#include "SocketErrorEntry.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"

#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace {
const QString connectCaption = QStringLiteral("连接");
const QString disconnectCaption = QStringLiteral("断开");
} // namespace

ClientPage::ClientPage(QWidget *parent) : LinkPage(parent)
{
    setupUi(this);
    InstallAlignment(this);
    ClientSocket = new TClientSocket(this);
    ClientSocket->setObjectName(QStringLiteral("ClientSocket"));
    buildSkeleton({QStringLiteral("ClientCapture"),
                   EdtASCII_Client,
                   EdtHex_Client,
                   MemoASCII_Client,
                   MemoHex_Client,
                   PageControl3,
                   QStringLiteral("ClientTools"),
                   nullptr,
                   {}});

    connect(EdtASCII_Client, &EntryField::textChanged, this, &ClientPage::EdtASCII_ClientChange);
    connect(EdtHex_Client, &EntryField::textChanged, this, &ClientPage::EdtHex_ClientChange);
    connect(BtnSend, &QPushButton::clicked, this, &ClientPage::BtnSendClick);
    connect(BtnClientSend, &QPushButton::clicked, this, &ClientPage::BtnClientSendClick);
    connect(BtnClearClientLog, &QPushButton::clicked, this, &ClientPage::BtnClearClientLogClick);

    // The socket's events: every one of them is bound here.
    connect(ClientSocket, &TClientSocket::Connect, this,
            [this](TCustomWinSocket *Connection, const ConnectionEvent &Event) {
                connect(Connection, &TCustomWinSocket::queueDrained, this, [this] { peerDrained(0); });
                EventSocket Socket(Connection, Event);
                ClientSocketConnect(&Socket);
            });
    connect(ClientSocket, &TClientSocket::Disconnect, this, AdaptedEvent(this, &ClientPage::ClientSocketDisconnect));
    connect(ClientSocket, &TClientSocket::Read, this, AdaptedRead(this, &ClientPage::ClientSocketRead));
    connect(ClientSocket, &TClientSocket::Error, this,
            [this](TCustomWinSocket *Connection, const SocketError &Error, const ConnectionEvent &Event) {
                EventSocket Socket(Connection, Event);
                RaiseSocketErrorEvent(
                    Error, [this, &Socket, Connection, &Error](TErrorEvent ErrorEvent, int &ErrorCode) {
                        ClientSocketError(Connection ? &Socket : nullptr, ErrorEvent, ErrorCode, Error.detail);
                    });
            });
    // A page whose writer has fallen behind reads nothing until it catches up.
    connect(capture(), &Capture::caughtUp, this, [this] { ClientSocket->setReadingPaused(false); });
}

ClientPage::~ClientPage()
{
    EndPageHandlers(*this);
}

void ClientPage::connectTo(const QString &address, quint16 port)
{
    if (ClientSocket->Active() || ClientSocket->Connecting())
        return;
    EdtRemoteAddress->setText(address);
    EdtRemotePort->setText(QString::number(port));
    BtnSend->click();
}

void ClientPage::deactivateSocket()
{
    ClientSocket->setActive(false);
}

void ClientPage::BtnSendClick()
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

void ClientPage::BtnClientSendClick()
{
    Guarded([this] { SendToPeer(hexFieldBytes()); });
}

bool ClientPage::SendToPeer(const QByteArray &bytes)
{
    return toolsTarget().sendTo(0, bytes);
}

QList<LinkPage::PeerNumber> ClientPage::peers() const
{
    return ClientSocket->Active() ? QList<PeerNumber>{0} : QList<PeerNumber>();
}

bool ClientPage::handTo(PeerNumber, const QByteArray &bytes)
{
    // Recorded once the connection has taken it.
    return ClientSocket->Active() && ClientSocket->Socket()->SendBytes(bytes) >= 0;
}

qint64 ClientPage::queuedBytes(PeerNumber) const
{
    return canSend() ? ClientSocket->Socket()->BytesQueued() : -1;
}

bool ClientPage::canSend() const
{
    return ClientSocket->Active() && ClientSocket->Socket() && ClientSocket->Socket()->Connected();
}

void ClientPage::BtnClearClientLogClick()
{
    Guarded([this] {
        MemoHex_Client->clear();
        MemoASCII_Client->clear();
    });
}

void ClientPage::ClientSocketConnect(EventSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        BtnClientSend->setEnabled(true);
        ClientSource = log().Connected(Socket->Event());
    });
}

void ClientPage::ClientSocketRead(EventSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        const QByteArray chunk = Socket->ReceiveBytes();
        if (recordReceived(0, chunk))
            ClientSocket->setReadingPaused(true);
        if (Socket->Connected())
            toolsReceived(0, chunk);
    });
}

void ClientPage::ClientSocketDisconnect(EventSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        // An attempt refused at once ends with this event too, and no source.
        log().Disconnected(Socket->Event(), std::exchange(ClientSource, 0));
        ShowClientIdle();
    });
}

void ClientPage::ClientSocketError(EventSocket *, TErrorEvent ErrorEvent, int &ErrorCode, const QString &Detail)
{
    GuardedSocketEvent([this, ErrorEvent, &ErrorCode, &Detail] {
        AppendSocketErrorEntry(*MemoASCII_Client, ErrorCode, Detail);
        ErrorCode = 0;
        // A failed attempt, or a name that does not resolve, ends without a
        // disconnect event.
        if (ErrorEvent == eeConnect || ErrorEvent == eeLookup)
            BtnSend->setText(connectCaption);
    });
}

void ClientPage::ShowClientIdle()
{
    BtnSend->setText(connectCaption);
    BtnClientSend->setEnabled(false);
    log().SetStatus(QString());
    linkStopped(QStringLiteral("已停止：连接已断开"));
}

void ClientPage::EdtASCII_ClientChange()
{
    Guarded([this] { convertTextToHex(); });
}

void ClientPage::EdtHex_ClientChange()
{
    Guarded([this] { convertHexToText(); });
}
