#include "ClientSocket.h"

#include "CustomWinSocket.h"
#include "KernelAddress.h"
#include "SocketError.h"
#include "SocketLoop.h"
#include "TcpTransport.h"

#include <utility>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The address text as inet_addr reads it, as the component always has:
// dotted decimal, also in its short, octal and hex forms, and no name
// lookup; text it rejects gives INADDR_NONE, 255.255.255.255.
SocketAddress remoteOf(const QString &address, int port)
{
    return SocketAddress(ntohl(::inet_addr(address.toLatin1().constData())), quint16(port & 0xFFFF));
}

} // namespace

TClientSocket::TClientSocket(QObject *parent) : QObject(parent) {}

TClientSocket::~TClientSocket()
{
    // A connection a handler still holds stays valid until it returns,
    // then goes by its deferred deletion, without telling this object.
    m_active = false;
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
    else if (m_current)
        dropAttempt();
    return std::nullopt;
}

void TClientSocket::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    if (m_current)
        m_current->setReadingPaused(paused);
}

void TClientSocket::dropAttempt()
{
    std::exchange(m_current, nullptr)->Drop();
}

std::optional<SocketError> TClientSocket::start()
{
    if (m_current)
        dropAttempt();
    if (!m_loop)
        m_loop = SocketLoop::forThisThread();
    if (!m_loop)
        return SocketError::cannotCreateSocket(errno);

    const SocketAddress remote = remoteOf(m_address, m_port);
    sockaddr_storage kernel{};
    const socklen_t kernelLength = ToKernelAddress(remote, kernel);
    const int fd = ::socket(kernel.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SocketError::cannotCreateSocket(errno);

    // The peer is the address connected to, so it is known even when the
    // connection is gone before anyone asks.
    auto *socket =
        new TCustomWinSocket(std::make_unique<TcpTransport>(fd), {remote, 0, m_readingPaused}, this, this, m_loop);
    m_current = socket;
    TCustomWinSocket::HandlerScope scope(socket);

    if (m_address.isEmpty()) {
        // No address to look up: the attempt fails inside this call.
        socket->Fail(eeLookup, kEmptyAddressCode);
        return std::nullopt;
    }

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
    if (code == 0) {
        if (socket->Watch())
            return std::nullopt;
        code = errno;
    }

    // Refused at once: the attempt is closed with the disconnect event.
    socket->Close();
    return SocketError::ofCall(code, "connect");
}

void TClientSocket::socketConnected(TCustomWinSocket *socket)
{
    if (socket != m_current)
        return;
    m_active = true;
    emit Connect(socket);
}

void TClientSocket::socketRead(TCustomWinSocket *socket)
{
    emit Read(socket);
}

void TClientSocket::socketError(TCustomWinSocket *socket, const SocketError &error)
{
    // A failed attempt is over before its error event: the handler may
    // start a new one at once.
    if (error.event == eeConnect && socket == m_current)
        m_current = nullptr;
    emit Error(socket, error);
}

void TClientSocket::socketDisconnected(TCustomWinSocket *socket)
{
    if (socket == m_current) {
        m_current = nullptr;
        m_active = false;
    }
    emit Disconnect(socket);
}

void TClientSocket::socketReleased(TCustomWinSocket *)
{
    // Nothing to let go of: the current connection was given up at its
    // close already.
}
