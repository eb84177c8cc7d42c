#include "TcpTransport.h"

#include "KernelAddress.h"

#include <cerrno>
#include <linux/sockios.h>
#include <sys/epoll.h>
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

std::unique_ptr<ByteTransport> MakeTcpTransport(const TransportStart &start)
{
    return std::make_unique<TcpTransport>(start.descriptor);
}

TcpTransport::~TcpTransport()
{
    ::close(m_fd);
}

std::uint32_t TcpTransport::awaitedEvents(unsigned activities) const
{
    std::uint32_t events = 0;
    if (activities & Receiving)
        events |= EPOLLIN | EPOLLRDHUP;
    if (activities & Sending)
        events |= EPOLLOUT;
    return events;
}

unsigned TcpTransport::readyActivities(std::uint32_t events) const
{
    // A hang-up or an error is news for the receiving side: it finds the
    // end of the stream, or the error, there.
    unsigned ready = Handshaking;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        ready |= Receiving;
    if (events & EPOLLOUT)
        ready |= Sending | Ending;
    return ready;
}

qsizetype TcpTransport::receive(iovec *parts, int count)
{
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    return retried([&] { return ::recvmsg(m_fd, &message, MSG_DONTWAIT); });
}

int TcpTransport::inputWaiting(std::uint32_t events)
{
    /* Readable with no end reported means at least one byte waits: the
       count is asked only when the peer may have finished. */
    if ((events & EPOLLIN) && !(events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)))
        return 1;
    if (bytesWaiting() > 0)
        return 1;
    // Nothing counted: a look at the next byte tells an orderly end (0)
    // from a reset (the error) and from a byte that came meanwhile.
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

int TcpTransport::shutDownSending()
{
    return ::shutdown(m_fd, SHUT_WR) == 0 ? 0 : -errno;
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
