#include "TcpTransport.h"

#include "KernelAddress.h"

#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The call's result, made again while a signal interrupts it; -errno on failure.
template<typename Call>
qsizetype retried(Call call)
{
    ssize_t result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -qsizetype(errno) : qsizetype(result);
}

} // namespace

TcpTransport::~TcpTransport()
{
    ::close(m_fd);
}

qsizetype TcpTransport::receive(iovec *parts, int count)
{
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    return retried([&] { return ::recvmsg(m_fd, &message, MSG_DONTWAIT); });
}

int TcpTransport::peek()
{
    char probe;
    return int(retried([&] { return ::recv(m_fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT); }));
}

int TcpTransport::bytesWaiting() const
{
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) < 0)
        return -errno;
    return waiting;
}

qsizetype TcpTransport::send(const char *data, qsizetype count)
{
    // MSG_NOSIGNAL: a peer that has gone must give EPIPE, never SIGPIPE.
    return retried([&] { return ::send(m_fd, data, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT); });
}

qsizetype TcpTransport::sendParts(const iovec *parts, int count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec *>(parts);
    message.msg_iovlen = size_t(count);
    return retried([&] { return ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

qint64 TcpTransport::bytesUnacknowledged() const
{
    int unacknowledged = 0;
    if (::ioctl(m_fd, SIOCOUTQ, &unacknowledged) < 0)
        return 0;
    return unacknowledged;
}

int TcpTransport::takePendingError()
{
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &code, &length) < 0)
        return errno;
    return code;
}

void TcpTransport::shutDownSending()
{
    ::shutdown(m_fd, SHUT_WR);
}

void TcpTransport::resetOnClose()
{
    // SO_LINGER with a zero time makes close() send a reset and drop
    // whatever the system still holds for the peer.
    const linger abortive{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

SocketAddress TcpTransport::localAddress() const
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return SocketAddress();
    return SocketAddressOf(local, length);
}
