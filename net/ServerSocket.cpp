#include "ServerSocket.h"

#include "CustomWinSocket.h"
#include "KernelAddress.h"
#include "ListeningSocket.h"
#include "SocketError.h"
#include "SocketFailure.h"
#include "TcpTransport.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Pending clients taken per report of the listening socket: a burst is
// accepted over a few turns of the loop, which stays responsive meanwhile.
constexpr int kAcceptsPerTurn = 128;

// How soon a listening socket that failed is tried again.
constexpr std::chrono::milliseconds kRetryInterval{250};

int openSpare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

TServerSocket::TServerSocket(QObject *parent) : QObject(parent), m_transportFactory(MakeTcpTransport)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryInterval);
    connect(&m_retry, &QTimer::timeout, this, &TServerSocket::resumeAccepting);
}

TServerSocket::~TServerSocket()
{
    // Connections a handler still holds stay valid until it returns, then
    // go by their deferred deletion, without telling this server.
    stop();
}

void TServerSocket::setTransportFactory(TransportFactory factory)
{
    m_transportFactory = factory ? std::move(factory) : MakeTcpTransport;
}

std::optional<SocketError> TServerSocket::setActive(bool active)
{
    if (active && !Active())
        return start();
    if (!active && Active())
        stop();
    return std::nullopt;
}

TCustomWinSocket *TServerSocket::Connection(quint64 acceptNumber) const
{
    // Listed in the order of acceptance: ascending numbers.
    const auto found = std::lower_bound(
        m_connections.cbegin(), m_connections.cend(), acceptNumber,
        [](const TCustomWinSocket *socket, quint64 number) { return socket->AcceptNumber() < number; });
    if (found == m_connections.cend() || (*found)->AcceptNumber() != acceptNumber)
        return nullptr;
    return *found;
}

quint16 TServerSocket::LocalPort() const
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (m_listener < 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&local), &length) < 0)
        return 0;
    return SocketAddressOf(local, length).port();
}

void TServerSocket::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    for (TCustomWinSocket *connection : std::as_const(m_connections))
        connection->setReadingPaused(paused);
    for (TCustomWinSocket *connection : std::as_const(m_handshaking))
        connection->setReadingPaused(paused);
}

std::optional<SocketError> TServerSocket::start()
{
    if (!m_loop)
        m_loop = SocketLoop::forThisThread();
    if (!m_loop)
        return SocketError::cannotCreateSocket(errno);

    const quint16 port = quint16(m_port & 0xFFFF);
    int fd = -1;
    if (const std::optional<SocketError> failure = OpenTcpListener(port, fd))
        return failure;

    const auto failWith = [fd](const char *api) {
        const int code = errno;
        ::close(fd);
        return SocketError::ofCall(code, api);
    };

    const quint64 key = m_loop->watch(fd, EPOLLIN, this);
    if (key == 0)
        return failWith("epoll_ctl");

    m_listener = fd;
    m_key = key;
    m_spare = openSpare();
    m_outOfDescriptors = false;
    m_acceptFailing = false;
    m_accepted = 0;
    ++m_generation;
    return std::nullopt;
}

void TServerSocket::stop()
{
    ++m_generation;
    m_counted.clear(); // numbers start again at 1
    if (!m_connections.isEmpty())
        emit ConnectionsDropping();
    // Newest first, without events; each is released at once unless a
    // handler of it is on the stack (one already released is only waiting
    // for its deletion).
    {
        /* Each one released here has left the list already: asking the
           list on each release would cost the list's length each, which
           with 100 000 connections stalls the loop for seconds. */
        const QScopedValueRollback dropping(m_dropping, true);
        while (!m_connections.isEmpty()) {
            TCustomWinSocket *socket = m_connections.takeLast();
            socket->Drop();
            Q_ASSERT(!socket->Connected());
        }
    }
    const QSet<TCustomWinSocket *> handshaking = std::exchange(m_handshaking, {});
    for (TCustomWinSocket *socket : handshaking)
        socket->Drop();

    m_retry.stop();
    if (m_listener >= 0) {
        if (m_key != 0)
            m_loop->unwatch(m_key, m_listener);
        ::close(m_listener);
    }
    m_listener = -1;
    m_key = 0;
    if (m_spare >= 0)
        ::close(m_spare);
    m_spare = -1;
}

void TServerSocket::socketReady(std::uint32_t events)
{
    const QPointer<TServerSocket> self(this);
    const quint64 generation = m_generation;

    if (events & EPOLLERR) {
        int code = 0;
        socklen_t length = sizeof code;
        if (::getsockopt(m_listener, SOL_SOCKET, SO_ERROR, &code, &length) < 0)
            code = errno;
        if (code != 0) {
            acceptFailed(code);
            return;
        }
    }

    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            ::accept4(m_listener, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            switch (ClassifySocketErrno(code)) {
            case SocketErrno::Interrupted:
            case SocketErrno::PeerGone:
                continue;
            case SocketErrno::WouldBlock:
                return;
            case SocketErrno::OutOfDescriptors:
                if (!shedPending(code))
                    return;
                continue;
            case SocketErrno::InProgress:
            case SocketErrno::Failed:
                break;
            }
            acceptFailed(code);
            return;
        }
        m_outOfDescriptors = false;
        m_acceptFailing = false;
        adopt(fd, SocketAddressOf(peer, peerLength));
        // A handler may have stopped, restarted or destroyed the server.
        if (!self || m_generation != generation)
            return;
    }
}

/* Linux hands out a connection that its client reset while it waited in the
   backlog: accept() succeeds, and the socket is already closed with the
   reset pending. The client did connect, so it is adopted like any other:
   its connect event now (over plain TCP), and the reset, with its error
   event and its disconnect event, on the next turn of the loop. */
void TServerSocket::adopt(int fd, const SocketAddress &peer)
{
    std::unique_ptr<ByteTransport> transport = m_transportFactory({fd, true, QString()});
    if (!transport) {
        acceptFailed(errno);
        return;
    }
    auto *socket = new TCustomWinSocket(std::move(transport), {peer, true, m_readingPaused}, this, this, m_loop);
    m_handshaking.insert(socket);
    // Over plain TCP, the connect event runs inside.
    if (!socket->Watch()) {
        const int code = errno;
        m_handshaking.remove(socket);
        socket->Drop();
        acceptFailed(code);
    }
}

void TServerSocket::admit(TCustomWinSocket *socket)
{
    m_handshaking.remove(socket);
    socket->setAcceptNumber(++m_accepted);
    m_connections.append(socket);
    const ConnectionEvent event = socket->Event();
    emit ConnectionAdded(event.id, event);

    const QPointer<TServerSocket> self(this);
    TCustomWinSocket::HandlerScope scope(socket);
    emit ClientConnect(socket, event);
    // A handler may have destroyed the server: nothing of it is read before
    // that is known.
    if (!self || !m_connectionCheck || !m_connections.contains(socket))
        return;
    const std::optional<QString> failure = m_connectionCheck(socket);
    if (!failure)
        return;
    ReportSocketFailure(*failure);
    // A connection that failed its check goes without a disconnect event.
    if (self && m_connections.contains(socket)) {
        forget(socket, socket->AcceptNumber());
        socket->Drop();
    }
}

/* Out of descriptors, the pending client can be neither taken nor refused,
   and the listening socket stays readable: the loop would spin. A spare
   descriptor is kept for this: it is given up, the client is accepted and
   closed at once, and the spare is taken back. */
bool TServerSocket::shedPending(int code)
{
    if (!m_outOfDescriptors) {
        m_outOfDescriptors = true;
        qWarning("Out of file descriptors (%s): incoming connections are closed until some are free",
                 std::strerror(code));
        if (!reportAcceptError(code))
            return false;
    }
    if (m_spare < 0) {
        m_spare = openSpare();
        if (m_spare < 0) {
            pauseAccepting();
            return false;
        }
    }
    ::close(m_spare);
    m_spare = -1;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    m_spare = openSpare();
    if (fd < 0 && ClassifySocketErrno(errno) == SocketErrno::WouldBlock)
        return false;
    if (m_spare < 0) {
        pauseAccepting();
        return false;
    }
    return true;
}

bool TServerSocket::reportAcceptError(int code)
{
    const QPointer<TServerSocket> self(this);
    const quint64 generation = m_generation;
    emit ClientError(nullptr, SocketError::of(eeAccept, code), ConnectionEvent());
    // The handler may have stopped, restarted or destroyed the server.
    return self && m_generation == generation;
}

void TServerSocket::pauseAccepting()
{
    if (m_key != 0)
        m_loop->unwatch(m_key, m_listener);
    m_key = 0;
    m_retry.start();
}

void TServerSocket::resumeAccepting()
{
    if (m_listener < 0 || m_key != 0)
        return;
    if (m_spare < 0)
        m_spare = openSpare();
    m_key = m_loop->watch(m_listener, EPOLLIN, this);
    if (m_key == 0)
        m_retry.start();
}

/* An error of the listening socket itself. It is reported once, through the
   default error report, and the socket is left alone for a while: a report
   per readiness would flood the screen with message boxes while the error
   lasts. Accepting goes on once the error has cleared. */
void TServerSocket::acceptFailed(int code)
{
    pauseAccepting();
    if (m_acceptFailing)
        return;
    m_acceptFailing = true;
    ReportSocketFailure(SocketError::asynchronous(code).text);
}

void TServerSocket::socketConnected(TCustomWinSocket *socket)
{
    if (m_handshaking.contains(socket))
        admit(socket);
}

void TServerSocket::socketRead(TCustomWinSocket *socket, const QByteArray &chunk)
{
    emit ClientRead(socket, chunk, socket->Event());
}

void TServerSocket::socketError(TCustomWinSocket *socket, const SocketError &error)
{
    emit ClientError(socket, error, socket->Event());
}

void TServerSocket::socketDisconnected(TCustomWinSocket *socket)
{
    emit ClientDisconnect(socket, socket->Event());
}

void TServerSocket::socketCounted(TCustomWinSocket *socket)
{
    /* Each listed connection is in the list once at most, but those that
       have left stay until the changes are taken: with nobody taking them,
       they are dropped now and then, which keeps the list within about
       twice the connections listed at a constant cost per change. */
    if (m_counted.size() >= 2 * size_t(m_connections.size()) + 64) {
        m_counted.erase(
            std::remove_if(m_counted.begin(), m_counted.end(), [this](quint64 number) { return !Connection(number); }),
            m_counted.end());
    }
    m_counted.push_back(socket->AcceptNumber());
}

void TServerSocket::socketDrained(TCustomWinSocket *socket)
{
    emit ClientQueueDrained(socket->AcceptNumber());
}

QList<ConnectionSnapshot> TServerSocket::TakeCounterChanges()
{
    QList<ConnectionSnapshot> changes;
    changes.reserve(qsizetype(m_counted.size()));
    // One that has left the list since is no longer found.
    for (const quint64 number : m_counted) {
        if (TCustomWinSocket *socket = Connection(number))
            changes.append({number, socket->TakeCounters()});
    }
    m_counted.clear();
    return changes;
}

void TServerSocket::socketReleased(TCustomWinSocket *socket)
{
    Q_ASSERT(socket->Released());
    m_handshaking.remove(socket); // its handshake failed
    if (m_dropping || !m_connections.contains(socket))
        return; // dropped: already gone from the list
    /* Closed with its disconnect event: still listed and counted until its
       deletion, on a later turn of the loop that runs now (never a message
       box's loop opened meanwhile), so that Connections(i) holds while a
       handler loops over them. */
    const quint64 number = socket->AcceptNumber();
    connect(socket, &QObject::destroyed, this, [this, socket, number] { forget(socket, number); });
}

void TServerSocket::forget(TCustomWinSocket *socket, quint64 acceptNumber)
{
    const int index = int(m_connections.indexOf(socket));
    if (index < 0)
        return;
    m_connections.removeAt(index);
    emit ConnectionRemoved(index, acceptNumber);
}
