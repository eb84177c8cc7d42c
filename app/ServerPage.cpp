/*
 * Runs a TCP server from a form and treats each accepted connection as a peer known by its accept
 * number. The server socket's signals drive it: a connect enters the peer in ServerSources and, if
 * there was a handshake, in m_tlsInfos; a read is counted, recorded, echoed and given to the
 * tools; a disconnect or a stop takes the entries out again. A send can close connections inside
 * the call, so peers are passed as numbers and looked up anew, or held by guarded pointers.
 * BtnListenClick both starts and stops the server.
 */
#include "ServerPage.h"

#include "CaptureTlsTap.h"

#include "Alignment.h"
#include "Capture.h"
#include "ConnectionsPage.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "ErrorReport.h"
#include "EventSocket.h"
#include "InvalidPortMessage.h"
#include "LogView.h"
#include "PageCapture.h"
#include "PageLifetime.h"
#include "PortText.h"
#include "RtlConvert.h"
#include "SendToEach.h"
#include "ServerSocket.h"
#include "SocketErrorEntry.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"
#include "TlsPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

namespace {
const QString listenCaption = QStringLiteral("侦听");
const QString closeCaption = QStringLiteral("关闭");
} // namespace

ServerPage::ServerPage(QWidget *parent) : LinkPage(parent)
{
    setupUi(this);
    InstallAlignment(this);
    // Has to exist before anything asks the page for its peers: peers() and canSend() use it
    // without a check.
    ServerSocket = new TServerSocket(this);
    ServerSocket->setObjectName(QStringLiteral("ServerSocket"));
    buildSkeleton({QStringLiteral("ServerCapture"),
                   EdtASCII,
                   EdtHEX,
                   MemoASCII,
                   MemoHEX,
                   PageControl2,
                   QStringLiteral("ServerTools"),
                   EdtReceiveCount,
                   {}});

    connect(EdtASCII, &EntryField::textChanged, this, &ServerPage::EdtASCIIChange);
    connect(EdtHEX, &EntryField::textChanged, this, &ServerPage::EdtHEXChange);
    connect(BtnServerSend, &QPushButton::clicked, this, &ServerPage::BtnServerSendClick);
    sendsWith(BtnServerSend);
    connect(BtnListen, &QPushButton::clicked, this, &ServerPage::BtnListenClick);
    connect(BtnClearServerLog, &QPushButton::clicked, this, &ServerPage::BtnClearServerLogClick);

    // The socket's events: every one of them is bound here, each handler
    // given the event's values through the adapter.
    connect(ServerSocket, &TServerSocket::ClientConnect, this,
            [this](TCustomWinSocket *Connection, const ConnectionEvent &Event) {
                // Joins the connection with the event's values for the length of this call only.
                // It lives on the stack, so a handler must not keep its address.
                EventSocket Socket(Connection, Event);
                ServerSocketClientConnect(&Socket);
            });
    connect(ServerSocket, &TServerSocket::ClientDisconnect, this,
            AdaptedEvent(this, &ServerPage::ServerSocketClientDisconnect));
    connect(ServerSocket, &TServerSocket::ClientRead, this, AdaptedRead(this, &ServerPage::ServerSocketClientRead));
    // Connection can be null when the error belongs to no connection; the handler is then given
    // null rather than a wrapper around nothing.
    connect(ServerSocket, &TServerSocket::ClientError, this,
            [this](TCustomWinSocket *Connection, const SocketError &Error, const ConnectionEvent &Event) {
                EventSocket Socket(Connection, Event);
                RaiseSocketErrorEvent(
                    Error, [this, &Socket, Connection, &Error](TErrorEvent ErrorEvent, int &ErrorCode) {
                        ServerSocketClientError(Connection ? &Socket : nullptr, ErrorEvent, ErrorCode, Error.detail);
                    });
            });
    // A page whose writer has fallen behind reads nothing until it catches up.
    connect(capture(), &Capture::caughtUp, this, [this] { ServerSocket->setReadingPaused(false); });
    /* A connection's queue drained, or the connection is gone: the same to
       the send tools. Told once the server has let go of it, so that what
       peerDrained asks finds it no longer; one connection of the page
       each, none per connection. */
    connect(ServerSocket, &TServerSocket::ClientQueueDrained, this, [this](quint64 number) { peerDrained(number); });
    connect(
        ServerSocket, &TServerSocket::ConnectionRemoved, this, [this](int, quint64 number) { peerDrained(number); },
        Qt::QueuedConnection);
    // The server stops: its connections close without their events.
    connect(ServerSocket, &TServerSocket::ConnectionsDropping, this, [this] {
        // The connections are still listed at this point, so their numbers can be collected and
        // their details logged before they go.
        const int count = ServerSocket->ActiveConnections();
        QList<PeerNumber> gone;
        gone.reserve(count);
        for (int i = 0; i < count; ++i) {
            const TCustomWinSocket *socket = ServerSocket->Connections(i);
            gone.append(socket->AcceptNumber());
            // Erasing each entry once it is logged leaves in ServerSources only those whose
            // connection is no longer listed; the loop after this one logs them by number alone.
            if (const auto found = ServerSources.constFind(socket->AcceptNumber()); found != ServerSources.cend()) {
                log().Dropped(*socket, *found);
                ServerSources.erase(found);
            }
        }
        for (const quint32 source : std::as_const(ServerSources))
            log().Dropped(source);
        ServerSources.clear();
        m_tlsInfos.clear();
        // Put off to a later turn of the event loop, when the stop is over and questions about
        // these peers find them gone. The numbers are copied because the sockets can no longer be
        // asked then. With the page as context, the call is dropped if the page is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this, gone] {
                for (const PeerNumber peer : gone)
                    peerDrained(peer);
            },
            Qt::QueuedConnection);
    });

    connect(TabSheet7, &ConnectionsPage::titleChanged, this,
            [this](const QString &title) { PageControl2->setTabText(PageControl2->indexOf(TabSheet7), title); });
    TabSheet7->listConnectionsOf(*this);
    connect(TabSheet7, &ConnectionsPage::selectionChanged, this, &ServerPage::ShowSelectedTls);
}

// m_tls is null until this has run, which is why its other users check it first.
void ServerPage::addPagesAfterTools(QTabWidget &tabs)
{
    m_tls = new TlsPage(TlsRole::Server, QStringLiteral("Server"));
    tabs.addTab(m_tls, QStringLiteral("TLS"));
}

// Shows the first selected connection that has a handshake on record. Connections without one are
// passed over, and if none is left the latest handshake is shown.
void ServerPage::ShowSelectedTls()
{
    if (!m_tls)
        return;
    const QList<PeerNumber> chosen = TabSheet7->SelectedConnections();
    for (const PeerNumber peer : chosen) {
        const auto found = m_tlsInfos.constFind(peer);
        if (found == m_tlsInfos.cend())
            continue;
        // The record can be there while the connection is not found; the title then has the number
        // without an address.
        const TCustomWinSocket *socket = ServerSocket->Connection(peer);
        m_tls->showConnection(
            QStringLiteral("连接 %1 %2").arg(peer).arg(socket ? socket->Peer().toString() : QString()), *found);
        return;
    }
    m_tls->showLatest();
}

ServerPage::~ServerPage()
{
    // Has to happen before the members go: ServerSources and m_tlsInfos are destroyed ahead of the
    // child server socket, whose signals would otherwise reach handlers that use them.
    EndPageHandlers(*this);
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
    // The click takes the port through the same checks and messages as a typed one.
    BtnListen->click();
}

void ServerPage::setEcho(bool on)
{
    CbReply->setChecked(on);
}

// Stops the server without the button's other work: caption, send button and status are left as
// they are.
void ServerPage::deactivateSocket()
{
    ServerSocket->setActive(false);
}

void ServerPage::BtnListenClick()
{
    Guarded([this] {
        // Port and transport are settled only on the way to listening; a click that stops the
        // server skips this block, so a bad port in the field cannot prevent a stop.
        if (!ServerSocket->Active()) {
            const auto port = ParsePort(EdtServerPort->text());
            if (!port) {
                ShowInvalidPortMessage();
                return;
            }
            ServerSocket->setPort(*port);
            // Two layers of "empty" differ here. An empty optional means that no usable TLS setup
            // came back, and the click ends without listening. A filled optional holding an empty
            // factory means plain TCP, and the TLS columns are then not shown. The callback holds
            // the page by QPointer because it may be asked after the page is gone.
            const std::optional<TransportFactory> transports = m_tls
                ? m_tls->transportFactory(CaptureTlsTaps(capture(), {},
                                                         [page = QPointer(this)] {
                                                             // Logging off keeps neither the decrypted bytes nor their records.
                                                             return page && page->recordsReceived();
                                                         }))
                : std::optional<TransportFactory>(TransportFactory());
            if (!transports)
                return;
            ServerSocket->setTransportFactory(*transports);
            TabSheet7->showTlsColumns(bool(*transports));
        }
        // Asked before the start: zero means that the system chooses, and the field is then given
        // the port really in use.
        const bool portPickedBySystem = ServerSocket->Port() == 0;
        // Told before the connections go, so that the tools say why they stopped.
        if (ServerSocket->Active())
            linkStopped(QStringLiteral("已停止：服务器已关闭"));
        // One call for both directions. What follows goes by the state the server is in
        // afterwards, not by the state that was wanted.
        ThrowSocketFailure(ServerSocket->setActive(!ServerSocket->Active()));
        if (ServerSocket->Active()) {
            BtnListen->setText(closeCaption);
            if (portPickedBySystem)
                EdtServerPort->setText(IntToStr(ServerSocket->LocalPort()));
        } else {
            BtnListen->setText(listenCaption);
            // Starting does not enable this button; the first connection does, in
            // ServerSocketClientConnect.
            BtnServerSend->setEnabled(false);
            log().SetStatus(QString());
        }
        // The count begins anew after a start as well as after a stop.
        setReceivedTotal(0);
    });
}

void ServerPage::BtnServerSendClick()
{
    Guarded([this] {
        const QByteArray bytes = ServerSendBytes();
        // deactivateSocket leaves the button enabled, so the server itself is asked.
        if (ServerSocket->Active())
            sendToEach(peers(), bytes);
    });
}

void ServerPage::BtnClearServerLogClick()
{
    Guarded([this] {
        MemoHEX->clear();
        MemoASCII->clear();
        setReceivedTotal(0);
    });
}

void ServerPage::ServerSocketClientConnect(EventSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        BtnServerSend->setEnabled(true);
        const PeerNumber peer = Socket->AcceptNumber();
        // Logs the connection and keeps the source number for its later records. It has to come
        // before the first read, as sourceOf would give 0 for a peer without an entry.
        ServerSources.insert(peer, log().Connected(Socket->Event()));
        if (m_tls) {
            // The TLS page files a handshake under the peer's address. It is taken from there and
            // kept under the accept number, which the rest of this page uses. A plain connection
            // has none and gets no entry.
            if (const auto info = m_tls->takeHandshakeOf(Socket->Event().peer)) {
                m_tlsInfos.insert(peer, *info);
                TabSheet7->setConnectionTls(peer, info->version, info->cipher);
            }
        }
    });
}

void ServerPage::ServerSocketClientRead(EventSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        const QByteArray chunk = Socket->ReceiveBytes();
        const PeerNumber peer = Socket->AcceptNumber();
        setReceivedTotal(receivedTotal() + chunk.size());
        // One capture serves all connections, so when it falls behind the whole server stops
        // reading, not just this peer.
        if (recordReceived(peer, chunk))
            ServerSocket->setReadingPaused(true);
        // A negative result means that the socket did not take the bytes, and nothing is recorded
        // as sent.
        if (CbReply->isChecked() && Socket->SendBytes(chunk) >= 0)
            recordSent(peer, chunk);
        // The echo may have failed and closed the connection, in which case the tools get nothing
        // to answer.
        if (Socket->Connected())
            toolsReceived(peer, chunk);
    });
}

void ServerPage::ServerSocketClientDisconnect(EventSocket *Socket)
{
    GuardedSocketEvent([this, Socket] {
        const PeerNumber peer = Socket->AcceptNumber();
        // The log needs the source number, so it is read before the entry is removed.
        log().Disconnected(Socket->Event(), ServerSources.value(peer));
        ServerSources.remove(peer);
        m_tlsInfos.remove(peer);
        // This peer's queue will not drain any more, so a tool waiting for it is told now.
        peerDrained(peer);
        /* The closing connection is still in the list, and so is any other
           that closed on the same turn of the loop: each is released only
           later. The closing one is the last when no other is still open. */
        const int count = ServerSocket->ActiveConnections();
        for (int i = 0; i < count; ++i) {
            const TCustomWinSocket *other = ServerSocket->Connections(i);
            // Say 4 and 5 close on the same turn and the event of 4 comes first: 5 is still listed
            // but no longer connected, so 4 already counts as the last. The event of 5 then ends
            // the same way, and the steps below are repeated.
            if (other->AcceptNumber() != peer && other->Connected())
                return;
        }
        BtnServerSend->setEnabled(false);
        log().SetStatus(QString());
        linkStopped(QStringLiteral("已停止：连接已断开"));
    });
}

// The connection is not used and may be null.
void ServerPage::ServerSocketClientError(EventSocket *, TErrorEvent, int &ErrorCode, const QString &Detail)
{
    GuardedSocketEvent([this, &ErrorCode, &Detail] {
        AppendSocketErrorEntry(*MemoASCII, ErrorCode, Detail);
        // The caller holds this by reference and gets zero back, so the entry above has to be
        // written while the code is still there.
        ErrorCode = 0;
    });
}

QList<LinkPage::PeerNumber> ServerPage::peers() const
{
    QList<PeerNumber> all;
    if (!ServerSocket->Active())
        return all;
    // Every connection still listed, in the order of acceptance; those
    // closed by the time their turn comes take nothing.
    const int count = ServerSocket->ActiveConnections();
    all.reserve(count);
    for (int i = 0; i < count; ++i)
        all.append(ServerSocket->Connections(i)->AcceptNumber());
    return all;
}

// Null both for a number the server no longer knows and for a connection that is listed but
// closed, so callers need a single check.
TCustomWinSocket *ServerPage::OpenConnection(PeerNumber peer) const
{
    TCustomWinSocket *socket = ServerSocket->Connection(peer);
    return socket && socket->Connected() ? socket : nullptr;
}

bool ServerPage::handTo(PeerNumber peer, const QByteArray &bytes)
{
    TCustomWinSocket *socket = OpenConnection(peer);
    return socket && socket->SendBytes(bytes) >= 0;
}

// Sends to many in one pass and calls tookIt with the accept number of each connection that took
// the bytes.
void ServerPage::handToEach(const QList<PeerNumber> &peers, const QByteArray &bytes,
                            const std::function<void(PeerNumber)> &tookIt)
{
    /* A failing send raises the error and disconnect events inside the
       call, whose handlers may stop the server; a connection closed by
       then takes nothing and says nothing. */
    QList<QPointer<TCustomWinSocket>> targets;
    targets.reserve(peers.size());
    for (const PeerNumber peer : peers) {
        // Numbers whose connection is gone are left out from the start.
        if (TCustomWinSocket *socket = ServerSocket->Connection(peer))
            targets.append(socket);
    }
    SendToEach(targets, bytes, [&tookIt](TCustomWinSocket &Socket) { tookIt(Socket.AcceptNumber()); });
}

quint32 ServerPage::sourceOf(PeerNumber peer)
{
    // A peer without an entry gives 0, for instance after its disconnect has been handled.
    return ServerSources.value(peer);
}

// One box governs both directions. An empty send leaves no record even when it is ticked.
bool ServerPage::recordsSent(const QByteArray &bytes) const
{
    return !bytes.isEmpty() && CbShowReceiveData->isChecked();
}

bool ServerPage::recordsReceived() const
{
    return CbShowReceiveData->isChecked();
}

qint64 ServerPage::queuedBytes(PeerNumber peer) const
{
    const TCustomWinSocket *socket = OpenConnection(peer);
    // -1 means that the connection is gone or closed, as opposed to 0 for an open one with nothing
    // waiting.
    return socket ? socket->BytesQueued() : -1;
}

// Listening is not enough: at least one connection has to be open, and the search ends at the
// first.
bool ServerPage::canSend() const
{
    if (!ServerSocket->Active())
        return false;
    const int count = ServerSocket->ActiveConnections();
    for (int i = 0; i < count; ++i) {
        if (ServerSocket->Connections(i)->Connected())
            return true;
    }
    return false;
}

QString ServerPage::filePeersNote() const
{
    return QStringLiteral("发往“连接”页所选的连接，未选则发往全部。");
}

QString ServerPage::peerText(PeerNumber peer) const
{
    const TCustomWinSocket *socket = ServerSocket->Connection(peer);
    // Empty once the server no longer lists the connection; one that is closed but still listed
    // keeps its address.
    return socket ? socket->Peer().toString() : QString();
}

// A selection is returned as it is, without asking whether each connection is open; handTo refuses
// the closed ones. With nothing selected, only open connections are taken, whereas peers() also
// lists closed ones that are not yet released.
QList<LinkPage::PeerNumber> ServerPage::filePeers() const
{
    QList<PeerNumber> chosen = TabSheet7->SelectedConnections();
    if (chosen.isEmpty()) {
        const int count = ServerSocket->ActiveConnections();
        for (int i = 0; i < count; ++i) {
            const TCustomWinSocket *socket = ServerSocket->Connections(i);
            if (socket->Connected())
                chosen.append(socket->AcceptNumber());
        }
    }
    return chosen;
}

void ServerPage::EdtASCIIChange()
{
    Guarded([this] { convertTextToHex(); });
}

void ServerPage::EdtHEXChange()
{
    Guarded([this] { convertHexToText(); });
}
