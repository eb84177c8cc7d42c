/*
 * Drives a single client connection from the page's widgets. One button both starts and stops it:
 * its handler gathers address, port, transport and options and starts the attempt, and the
 * socket's signals carry on from there. ReconnectWanted tells whether a lost connection or failed
 * attempt may start the timer, and ReconnectAttempt holds the number of an automatic attempt whose
 * result is not yet logged. A deliberate stop calls StopReconnecting() before closing the socket,
 * since the disconnect event would otherwise schedule another attempt.
 */
#include "ClientPage.h"

#include "CaptureTlsTap.h"

#include "AddressHistory.h"
#include "Alignment.h"
#include "AnsiText.h"
#include "Capture.h"
#include "ClientOptionsPage.h"
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "ErrorReport.h"
#include "EventSocket.h"
#include "InvalidPortMessage.h"
#include "LogView.h"
#include "PageLifetime.h"
#include "PortText.h"
#include "SocketErrorEntry.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"
#include "TlsPage.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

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
    // Needs setupUi() to have run, as the fields passed here are the widgets it creates.
    buildSkeleton({QStringLiteral("ClientCapture"),
                   EdtASCII_Client,
                   EdtHex_Client,
                   MemoASCII_Client,
                   MemoHex_Client,
                   PageControl3,
                   QStringLiteral("ClientTools"),
                   nullptr,
                   {}});
    // After the page's own inner pages (and the send tools, which go right after those).
    Options = new ClientOptionsPage;
    Options->setObjectName(QStringLiteral("ClientOptions"));
    PageControl3->addTab(Options, QStringLiteral("选项"));
    ReconnectTimer = new QTimer(this);
    // Each attempt's end starts the timer anew, so the interval counts from that end and not from
    // the attempt's start.
    ReconnectTimer->setSingleShot(true);
    connect(ReconnectTimer, &QTimer::timeout, this, &ClientPage::Reconnect);

    connect(EdtASCII_Client, &EntryField::textChanged, this, &ClientPage::EdtASCII_ClientChange);
    connect(EdtHex_Client, &EntryField::textChanged, this, &ClientPage::EdtHex_ClientChange);
    connect(BtnSend, &QPushButton::clicked, this, &ClientPage::BtnSendClick);
    connect(BtnClientSend, &QPushButton::clicked, this, &ClientPage::BtnClientSendClick);
    sendsWith(BtnClientSend);
    connect(BtnClearClientLog, &QPushButton::clicked, this, &ClientPage::BtnClearClientLogClick);

    // The socket's events: every one of them is bound here.
    connect(ClientSocket, &TClientSocket::Connect, this,
            [this](TCustomWinSocket *Connection, const ConnectionEvent &Event) {
                // The signal belongs to the connection and not to ClientSocket, so it is bound for
                // each new one. 0 is the only peer number this page uses.
                connect(Connection, &TCustomWinSocket::queueDrained, this, [this] { peerDrained(0); });
                // This wrapper lives on the stack for the length of the handler, so the handler
                // must not keep its pointer.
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
                        // An error can come without a connection, and the handler then gets a null
                        // socket.
                        ClientSocketError(Connection ? &Socket : nullptr, ErrorEvent, ErrorCode, Error.detail);
                    });
            });
    // A page whose writer has fallen behind reads nothing until it catches up.
    connect(capture(), &Capture::caughtUp, this, [this] { ClientSocket->setReadingPaused(false); });

    // The history is a child of the field it serves and is deleted with it, so the page never
    // deletes it.
    m_addressHistory = new AddressHistory(*EdtRemoteAddress);
    if (!m_addressHistory->fault().isEmpty())
        MemoASCII_Client->appendLine(
            AnsiOfText(QStringLiteral("地址记录文件无法读取，已保留原样，本次不保存地址记录：%1（%2）")
                           .arg(QDir::toNativeSeparators(AddressHistory::path()), m_addressHistory->fault())));
}

void ClientPage::addPagesAfterTools(QTabWidget &tabs)
{
    m_tls = new TlsPage(TlsRole::Client, QStringLiteral("Client"));
    tabs.addTab(m_tls, QStringLiteral("TLS"));
    connect(m_tls, &TlsPage::resumptionTestClicked, this, &ClientPage::TestResumptionClick);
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
    // Goes through the button so that the same port checks, TLS settings and address history apply
    // as for a user's click.
    BtnSend->click();
}

void ClientPage::deactivateSocket()
{
    // Must come first: ClientSocketDisconnect() calls ScheduleReconnect(), which starts the timer
    // if ReconnectWanted is still set.
    StopReconnecting();
    ClientSocket->setActive(false);
}

void ClientPage::BtnSendClick()
{
    Guarded([this] {
        // The caption follows the connection: "断开" while an attempt is
        // pending, the connection is up or reconnecting waits for its next
        // attempt, "连接" otherwise.
        if (ClientSocket->Active() || ClientSocket->Connecting() || ReconnectTimer->isActive()) {
            StopReconnecting();
            ClientSocket->setActive(false);
            // When only the timer was waiting there is no connection whose end would reset the
            // page, so it is done here.
            ShowClientIdle();
            return;
        }
        ClientSocket->setAddress(EdtRemoteAddress->text());
        const auto port = ParsePort(EdtRemotePort->text());
        const auto options = Options->socketOptions();
        // Nothing has been started yet, so returning leaves the caption and the reconnect state as
        // they were.
        if (!port || !options) {
            ShowInvalidPortMessage();
            return;
        }
        ClientSocket->setPort(*port);
        // Without a TLS page this is a present but empty factory, which lets the attempt go on.
        // Only a missing one, from a TLS page that could not give any, ends it below.
        const std::optional<TransportFactory> transports = m_tls ? m_tls->transportFactory(CaptureTlsTaps(capture()))
                                                                 : std::optional<TransportFactory>(TransportFactory());
        if (!transports)
            return;
        ClientSocket->setTransportFactory(*transports);
        ClientSocket->setOptions(*options);
        // Set before setActive(), because an attempt can fail inside that call and
        // ScheduleReconnect() then reads this flag.
        ReconnectWanted = true;
        ReconnectCount = 0;
        Options->showReconnectCount(0);
        m_addressHistory->remember(EdtRemoteAddress->text());
        // Set before starting: an attempt that fails at once brings it back inside the call.
        BtnSend->setText(disconnectCaption);
        // A failure returned from the call cancels reconnecting, unlike one that arrives through
        // the error event, which may lead to another attempt.
        if (const auto failure = ClientSocket->setActive(true)) {
            // Shown in a box: the user has something to mend first.
            StopReconnecting();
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

// A result of 0 from SendBytes() still counts as taken; only a negative one is a refusal.
bool ClientPage::handTo(PeerNumber, const QByteArray &bytes)
{
    // Recorded once the connection has taken it.
    return ClientSocket->Active() && ClientSocket->Socket()->SendBytes(bytes) >= 0;
}

QString ClientPage::peerText(PeerNumber) const
{
    return canSend() ? ClientSocket->Socket()->Peer().toString() : QString();
}

qint64 ClientPage::queuedBytes(PeerNumber) const
{
    // -1 means there is no usable connection, as distinct from 0 for an empty queue.
    return canSend() ? ClientSocket->Socket()->BytesQueued() : -1;
}

bool ClientPage::canSend() const
{
    // Stricter than Active() alone: the socket object must exist and be connected. The order of
    // the tests keeps a null socket from being used.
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
        // Kept until the disconnect handler hands it back to the log, so that the end is recorded
        // against the same source.
        ClientSource = log().Connected(Socket->Event());
        // Writes nothing for a connection started by hand, as ReconnectAttempt is then 0.
        LogReconnectResult(QStringLiteral("已连接 ") + Socket->Event().peer.toString());
        const auto info = m_tls ? m_tls->takeHandshakeOf(Socket->Event().peer) : std::nullopt;
        if (!info)
            return;
        m_tls->setResumptionTestable(true);
        // A PSK alone proves the server without a certificate.
        if (!m_tls->settings().verifyPeer && !info->peerChain.isEmpty())
            LogLine(QStringLiteral("注意：未验证服务器证书，无法确认对方身份"));
        // The flag is cleared as it is read, so a later reconnect is not reported as the test's
        // result.
        if (std::exchange(m_testingResumption, false))
            LogLine(info->resumed
                        ? QStringLiteral("会话恢复测试：服务器恢复了会话（%1）").arg(info->version)
                        : QStringLiteral("会话恢复测试：服务器未恢复会话，重新完整握手（%1）").arg(info->version));
    });
}

void ClientPage::ClientSocketRead(EventSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        const QByteArray chunk = Socket->ReceiveBytes();
        // The pause stops further reading, but the chunk in hand is already recorded and still
        // goes on to the tools. The capture's caughtUp signal lifts the pause.
        if (recordReceived(0, chunk))
            ClientSocket->setReadingPaused(true);
        // Data read from a connection that has since closed is recorded but not given to the
        // tools.
        if (Socket->Connected())
            toolsReceived(0, chunk);
    });
}

void ClientPage::ClientSocketDisconnect(EventSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        // An attempt refused at once ends with this event too, and no source.
        log().Disconnected(Socket->Event(), std::exchange(ClientSource, 0));
        // The order matters: this sets the caption to "连接", and ScheduleReconnect() sets it back
        // to "断开" if it starts the timer.
        ShowClientIdle();
        ScheduleReconnect();
    });
}

void ClientPage::ClientSocketError(EventSocket *, TErrorEvent ErrorEvent, int &ErrorCode, const QString &Detail)
{
    GuardedSocketEvent([this, ErrorEvent, &ErrorCode, &Detail] {
        AppendSocketErrorEntry(*MemoASCII_Client, ErrorCode, Detail);
        // Taken after the entry is written, since this leaves the caller's variable at 0. The copy
        // serves the reconnect line below.
        const int code = std::exchange(ErrorCode, 0);
        if (std::exchange(m_testingResumption, false))
            LogLine(QStringLiteral("会话恢复测试：重新连接失败"));
        // A failed attempt, or a name that does not resolve, ends without a
        // disconnect event.
        if (ErrorEvent == eeConnect || ErrorEvent == eeLookup) {
            BtnSend->setText(connectCaption);
            LogReconnectResult(QStringLiteral("失败，Code=%1").arg(code));
            ScheduleReconnect();
        }
    });
}

bool ClientPage::ScheduleReconnect()
{
    // The box is read at each ending. If it is unticked at that moment the wish is dropped, and
    // ticking it later has no effect until the user connects again.
    if (!ReconnectWanted || !Options->reconnects()) {
        ReconnectWanted = false;
        return false;
    }
    ReconnectTimer->start(Options->reconnectIntervalMs());
    // Still "断开": the click that stops reconnecting.
    BtnSend->setText(disconnectCaption);
    return true;
}

void ClientPage::StopReconnecting()
{
    ReconnectWanted = false;
    // Otherwise the next connection made by hand would be logged as the result of the abandoned
    // attempt.
    ReconnectAttempt = 0;
    ReconnectTimer->stop();
}

void ClientPage::Reconnect()
{
    Guarded([this] {
        // The count goes on until the next click on connect, while ReconnectAttempt is a copy that
        // is used up when the result is logged.
        ReconnectAttempt = ++ReconnectCount;
        Options->showReconnectCount(ReconnectCount);
        BtnSend->setText(disconnectCaption);
        // Reuses the address, port, options and transport set by the last click, so fields edited
        // since then do not count.
        if (const auto failure = ClientSocket->setActive(true)) {
            LogReconnectResult(QStringLiteral("失败，") + failure->text);
            // Failing at once does not end reconnecting here, as it does for a click; the next
            // attempt is scheduled instead.
            ScheduleReconnect();
        }
    });
}

void ClientPage::LogReconnectResult(const QString &result)
{
    if (ReconnectAttempt == 0)
        return;
    // Taking the number resets it to 0, so each attempt logs one result: if attempt 3 connects,
    // its later disconnect adds no second line.
    const QString line = QStringLiteral("自动重连 第 %1 次：").arg(std::exchange(ReconnectAttempt, 0)) + result;
    LogLine(line);
}

void ClientPage::TestResumptionClick()
{
    Guarded([this] {
        if (!canSend() || !m_tls)
            return;
        if (!m_tls->hasSession()) {
            LogLine(QStringLiteral("会话恢复测试：服务器尚未给出可恢复的会话"));
            return;
        }
        // Set before the clicks, as the new attempt's result may arrive inside the second one.
        m_testingResumption = true;
        // As 断开 and then 连接 would, with the context that keeps the session.
        BtnSend->click();
        // The first click must have left neither connection nor timer active, or this one would
        // stop again instead of connecting.
        BtnSend->click();
    });
}

void ClientPage::LogLine(const QString &line)
{
    MemoASCII_Client->appendLine(AnsiOfText(line));
}

void ClientPage::ShowClientIdle()
{
    // Can run twice for one stop, from the click and from the disconnect event, so each step has
    // to bear repeating.
    if (m_tls)
        m_tls->setResumptionTestable(false);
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
