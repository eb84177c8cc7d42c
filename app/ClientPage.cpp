#include "ClientPage.h"

#include "Alignment.h"
#include "AnsiText.h"
#include "Capture.h"
#include "ClientSendTarget.h"
#include "ClientSocket.h"
#include "ConvertError.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "ErrorReport.h"
#include "LinkedFields.h"
#include "PageCapture.h"
#include "PageLifetime.h"
#include "PortText.h"
#include "SendToolsPanel.h"
#include "SendToolsStore.h"
#include "SocketErrorEntry.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <utility>

namespace {
const QString connectCaption = QStringLiteral("连接");
const QString disconnectCaption = QStringLiteral("断开");
} // namespace

ClientPage::ClientPage(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    InstallAlignment(this);
    ClientSocket = new TClientSocket(this);
    ToolsTarget = new ClientSendTarget(*this, *ClientSocket, *EdtHex_Client);
    // Made after the views, so that it is destroyed after them.
    ClientLog = new PageCapture(QStringLiteral("ClientCapture"), *MemoASCII_Client, *MemoHex_Client, {}, this);
    ClientCapture = ClientLog->capture();
    ClientSocket->setObjectName(QStringLiteral("ClientSocket"));
    ToolsTarget->setLog(*ClientCapture);

    connect(EdtASCII_Client, &EntryField::textChanged, this, &ClientPage::EdtASCII_ClientChange);
    connect(EdtHex_Client, &EntryField::textChanged, this, &ClientPage::EdtHex_ClientChange);
    connect(BtnSend, &QPushButton::clicked, this, &ClientPage::BtnSendClick);
    connect(BtnClientSend, &QPushButton::clicked, this, &ClientPage::BtnClientSendClick);
    connect(BtnClearClientLog, &QPushButton::clicked, this, &ClientPage::BtnClearClientLogClick);

    // The socket's events: every one of them is bound here.
    connect(ClientSocket, &TClientSocket::Connect, this, &ClientPage::ClientSocketConnect);
    connect(ClientSocket, &TClientSocket::Disconnect, this, &ClientPage::ClientSocketDisconnect);
    connect(ClientSocket, &TClientSocket::Read, this, &ClientPage::ClientSocketRead);
    connect(ClientSocket, &TClientSocket::Error, this, [this](TCustomWinSocket *Socket, const SocketError &Error) {
        RaiseSocketErrorEvent(Error, [this, Socket, &Error](TErrorEvent ErrorEvent, int &ErrorCode) {
            ClientSocketError(Socket, ErrorEvent, ErrorCode, Error.detail);
        });
    });
    // A page whose writer has fallen behind reads nothing until it catches up.
    connect(ClientCapture, &Capture::caughtUp, this, [this] { ClientSocket->setReadingPaused(false); });
}

ClientPage::~ClientPage()
{
    EndPageHandlers(*this);
}

void ClientPage::addSendTools(SendToolsStore &store)
{
    ToolsPanel = new SendToolsPanel(*ToolsTarget, store);
    // After the log pages: nothing of the page's own layout moves.
    ToolsPanel->setObjectName(QStringLiteral("ClientTools"));
    PageControl3->addTab(ToolsPanel, QStringLiteral("发送工具"));
}

void ClientPage::showStatusWith(PageCapture::StatusShown show)
{
    ClientLog->showStatusWith(std::move(show));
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
    Guarded([this] { SendToPeer(SendBytesOfHex(AnsiOfText(EdtHex_Client->text()))); });
}

bool ClientPage::SendToPeer(const QByteArray &bytes)
{
    // Logged once the connection has taken it; nothing crosses the link
    // for an empty send.
    if (!ClientSocket->Active() || ClientSocket->Socket()->SendBytes(bytes) < 0)
        return false;
    if (!bytes.isEmpty())
        ClientCapture->append(bytes, Capture::Kind::Sent, ClientSource);
    return true;
}

void ClientPage::BtnClearClientLogClick()
{
    Guarded([this] {
        MemoHex_Client->clear();
        MemoASCII_Client->clear();
    });
}

void ClientPage::ClientSocketConnect(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        BtnClientSend->setEnabled(true);
        ClientSource = ClientLog->Connected(*Socket);
    });
}

void ClientPage::ClientSocketRead(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        const QByteArray chunk = Socket->ReceiveBytes();
        if (ClientCapture->append(chunk, Capture::Kind::Received, ClientSource) && ClientCapture->isBehind())
            ClientSocket->setReadingPaused(true);
        if (Socket->Connected())
            emit ToolsTarget->received(0, chunk);
    });
}

void ClientPage::ClientSocketDisconnect(TCustomWinSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        // An attempt refused at once ends with this event too, and no source.
        ClientLog->Disconnected(*Socket, std::exchange(ClientSource, 0));
        ShowClientIdle();
    });
}

void ClientPage::ClientSocketError(TCustomWinSocket *, TErrorEvent ErrorEvent, int &ErrorCode, const QString &Detail)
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
    ClientLog->SetStatus(QString());
    emit ToolsTarget->stopped(QStringLiteral("已停止：连接已断开"));
}

void ClientPage::EdtASCII_ClientChange()
{
    Guarded([this] { ConvertTextToHex(*window(), *EdtASCII_Client, *EdtHex_Client); });
}

void ClientPage::EdtHex_ClientChange()
{
    Guarded([this] { ConvertHexToText(*window(), *EdtHex_Client, *EdtASCII_Client); });
}
