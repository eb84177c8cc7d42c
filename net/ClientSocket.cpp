#include "ClientSocket.h"

#include "CustomWinSocket.h"
#include "FileError.h"
#include "KernelAddress.h"
#include "SocketError.h"
#include "SocketLoop.h"
#include "TcpTransport.h"
#include "TypedAddress.h"

#include <utility>

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

TClientSocket::TClientSocket(QObject *parent) : QObject(parent), m_transportFactory(MakeTcpTransport) {}

TClientSocket::~TClientSocket()
{
    // A connection a handler still holds stays valid until it returns,
    // then goes by its deferred deletion, without telling this object.
    m_active = false;
    m_lookup.reset();
    if (TCustomWinSocket *socket = std::exchange(m_current, nullptr))
        socket->Drop();
}

std::optional<SocketError> TClientSocket::setActive(bool active)
{
    if (active) {
        if (!m_active)
            return start();
        return std::nullopt;
    }
    if (m_active)
        m_current->Close();
    else
        dropAttempt();
    return std::nullopt;
}

void TClientSocket::setTransportFactory(TransportFactory factory)
{
    m_transportFactory = factory ? std::move(factory) : MakeTcpTransport;
}

void TClientSocket::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    if (m_current)
        m_current->setReadingPaused(paused);
}

void TClientSocket::dropAttempt()
{
    m_lookup.reset();
    m_untried.clear();
    if (TCustomWinSocket *socket = std::exchange(m_current, nullptr))
        socket->Drop();
}

TCustomWinSocket *TClientSocket::newAttempt(const SocketAddress &remote, int &fd, const QString &peerName)
{
    sockaddr_storage kernel{};
    ToKernelAddress(remote, kernel);
    fd = ::socket(kernel.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<ByteTransport> transport = m_transportFactory({fd, false, peerName});
    if (!transport)
        return nullptr;
    // The peer is the address connected to, so it is known even when the
    // connection is gone before anyone asks.
    m_current = new TCustomWinSocket(std::move(transport), {remote, false, m_readingPaused}, this, this, m_loop);
    return m_current;
}

std::optional<SocketError> TClientSocket::setUp(int fd, const SocketAddress &remote) const
{
    const auto refused = [](int code, const QString &what) {
        SocketError error = SocketError::of(eeConnect, code);
        error.detail = what + QStringLiteral("：") + SystemErrorText(code);
        return error;
    };
    const int on = 1;
    if (m_options.noDelay && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return refused(errno, QStringLiteral("无法设置 TCP_NODELAY"));
    const int idle = m_options.keepAliveIdleSeconds;
    if (idle > 0
        && (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0
            || ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0))
        return refused(errno, QStringLiteral("无法设置 TCP keepalive"));
    if (m_options.localAddress.isEmpty() && m_options.localPort == 0)
        return std::nullopt;
    std::optional<SocketAddress> local;
    if (m_options.localAddress.isEmpty())
        local = remote.isIPv6() ? SocketAddress(SocketAddress::IPv6Bytes{}, m_options.localPort)
                                : SocketAddress(0, m_options.localPort);
    else
        local = TypedAddressOf(m_options.localAddress, m_options.localPort);
    if (!local)
        return refused(EINVAL, QStringLiteral("本地地址“%1”不是 IPv4 或 IPv6 地址").arg(m_options.localAddress));
    sockaddr_storage kernel{};
    const socklen_t kernelLength = ToKernelAddress(*local, kernel);
    // A port of its own is taken again at once after a close, as a device's
    // tester expects when it reconnects from the same port.
    if (local->port() != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&kernel), kernelLength) != 0)
        return refused(errno, QStringLiteral("无法绑定本地地址 %1").arg(local->toString()));
    return std::nullopt;
}

int TClientSocket::startConnect(TCustomWinSocket *socket, int fd, const SocketAddress &remote)
{
    sockaddr_storage kernel{};
    const socklen_t kernelLength = ToKernelAddress(remote, kernel);
    int code = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&kernel), kernelLength) < 0)
        code = errno;
    switch (ClassifySocketErrno(code)) {
    case SocketErrno::InProgress:
    /* A non-blocking connect interrupted by a signal still goes on in the
       background, exactly as if it had given EINPROGRESS. */
    case SocketErrno::Interrupted:
        code = 0;
        break;
    default:
        break;
    }
    if (code == 0 && !socket->Watch())
        code = errno;
    return code;
}

std::optional<SocketError> TClientSocket::start()
{
    dropAttempt();
    if (!m_loop)
        m_loop = SocketLoop::forThisThread();
    if (!m_loop)
        return SocketError::cannotCreateSocket(errno);

    const quint16 port = quint16(m_port & 0xFFFF);
    if (m_address.isEmpty()) {
        // No address to look up: the attempt fails inside this call.
        int fd = -1;
        TCustomWinSocket *socket = newAttempt(SocketAddress(0xFFFFFFFF, port), fd);
        if (!socket)
            return SocketError::cannotCreateSocket(errno);
        TCustomWinSocket::HandlerScope scope(socket);
        socket->Fail(eeLookup, kEmptyAddressCode);
        return std::nullopt;
    }

    const std::optional<SocketAddress> typed = TypedAddressOf(m_address, port);
    if (!typed) {
        // The answer comes on a later turn of the loop, unless the attempt
        // is dropped first.
        m_lookup = std::make_unique<HostLookup>(this, m_resolver, m_address,
                                                [this](const HostLookupResult &result) { lookedUp(result); });
        return std::nullopt;
    }

    int fd = -1;
    TCustomWinSocket *socket = newAttempt(*typed, fd);
    if (!socket)
        return SocketError::cannotCreateSocket(errno);
    TCustomWinSocket::HandlerScope scope(socket);
    if (const auto refused = setUp(fd, *typed)) {
        // Never under way: the attempt fails as one refused later would.
        m_current = nullptr;
        socket->Drop();
        emit Error(nullptr, *refused, ConnectionEvent());
        return std::nullopt;
    }
    const int code = startConnect(socket, fd, *typed);
    if (code == 0)
        return std::nullopt;
    // Refused at once: the attempt is closed with the disconnect event.
    socket->Close();
    return SocketError::ofCall(code, "connect");
}

void TClientSocket::lookedUp(const HostLookupResult &result)
{
    const std::unique_ptr<HostLookup> lookup = std::move(m_lookup);
    if (result.code != 0 || result.addresses.isEmpty()) {
        // A name without a single address is as good as unknown.
        const int code = result.code != 0 ? result.code : EAI_NONAME;
        const QString text = result.code != 0 ? result.text : ResolverErrorText(EAI_NONAME);
        emit Error(nullptr, SocketError::lookupFailed(m_address, code, text), ConnectionEvent());
        return;
    }
    const quint16 port = quint16(m_port & 0xFFFF);
    for (const SocketAddress &address : result.addresses)
        m_untried.append(address.withPort(port));
    tryNextAddress(0);
}

void TClientSocket::tryNextAddress(int lastCode)
{
    int code = lastCode;
    std::optional<SocketError> lastRefused;
    while (!m_untried.isEmpty()) {
        const SocketAddress remote = m_untried.takeFirst();
        int fd = -1;
        TCustomWinSocket *socket = newAttempt(remote, fd, m_address);
        if (!socket) {
            // No socket of that family here (IPv6 switched off, say).
            code = errno;
            lastRefused.reset();
            continue;
        }
        TCustomWinSocket::HandlerScope scope(socket);
        lastRefused = setUp(fd, remote);
        code = lastRefused ? lastRefused->code : startConnect(socket, fd, remote);
        if (code == 0)
            return;
        // Refused at once, as an address of a family without a route is:
        // quietly, since the next address may still connect.
        m_current = nullptr;
        socket->Drop();
    }
    // The attempt has failed: a handler may start the next one at once.
    emit Error(nullptr, lastRefused ? *lastRefused : SocketError::of(eeConnect, code), ConnectionEvent());
}

void TClientSocket::socketConnected(TCustomWinSocket *socket)
{
    if (socket != m_current)
        return;
    m_untried.clear();
    m_active = true;
    emit Connect(socket, socket->Event());
}

void TClientSocket::socketRead(TCustomWinSocket *socket, const QByteArray &chunk)
{
    emit Read(socket, chunk, socket->Event());
}

void TClientSocket::socketError(TCustomWinSocket *socket, const SocketError &error)
{
    // A failed attempt is over before its error event: the handler may
    // start a new one at once. A name's attempt goes on with its next
    // address first, and fails only with the last.
    if (error.event == eeConnect && socket == m_current) {
        m_current = nullptr;
        if (socket->ReachedPeer())
            m_untried.clear(); // its handshake failed: the answer is the peer's
        if (!m_untried.isEmpty()) {
            tryNextAddress(error.code);
            return;
        }
    }
    emit Error(socket, error, socket->Event());
}

void TClientSocket::socketDisconnected(TCustomWinSocket *socket)
{
    if (socket == m_current) {
        m_current = nullptr;
        m_active = false;
    }
    emit Disconnect(socket, socket->Event());
}

void TClientSocket::socketReleased(TCustomWinSocket *)
{
    // Nothing to let go of: the current connection was given up at its
    // close already.
}
