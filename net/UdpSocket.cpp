#include "UdpSocket.h"

#include "KernelAddress.h"
#include "ListeningSocket.h"

#include <QPointer>

#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Room for the largest datagram of either family, and one byte to spare:
// anything larger comes with MSG_TRUNC.
constexpr qsizetype kSlotSize = 65536;
// Where the socket's drop counter comes, beside each datagram.
constexpr size_t kControlSize = CMSG_SPACE(sizeof(quint32));
// How long one readiness goes on taking batches while more keep waiting:
// short enough that timers and painting stay on time.
constexpr std::chrono::microseconds kReceiveBudget{1000};
// ICMP reports taken at one readiness; the rest raise it again.
constexpr int kErrorsPerTurn = 64;
// The receive buffer asked for unless told otherwise: a second of small
// datagrams at full speed; the system caps it at net.core.rmem_max.
constexpr int kDefaultReceiveBuffer = 8 * 1024 * 1024;

SocketError udpError(TErrorEvent event, int code, const char *api)
{
    return {event, code, api, SocketErrorMessage(code, api), QString()};
}

// What the socket waits for: errors are reported whatever it asks.
std::uint32_t interestWhile(bool readingPaused)
{
    return readingPaused ? 0u : std::uint32_t(EPOLLIN);
}

bool setOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

} // namespace

struct TUdpSocket::Batch
{
    std::unique_ptr<char[]> buffer{new char[kSlotSize * DatagramsPerBatch]};
    mmsghdr messages[DatagramsPerBatch]{};
    iovec parts[DatagramsPerBatch]{};
    sockaddr_storage peers[DatagramsPerBatch]{};
    alignas(cmsghdr) char controls[DatagramsPerBatch][kControlSize]{};

    Batch()
    {
        for (int i = 0; i < DatagramsPerBatch; ++i) {
            parts[i].iov_base = buffer.get() + i * kSlotSize;
            parts[i].iov_len = size_t(kSlotSize);
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &peers[i];
            messages[i].msg_hdr.msg_control = controls[i];
        }
    }
    // What each receive overwrites is set again before the next.
    void rearm()
    {
        for (mmsghdr &message : messages) {
            message.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            message.msg_hdr.msg_controllen = kControlSize;
            message.msg_hdr.msg_flags = 0;
        }
    }
};

TUdpSocket::TUdpSocket(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<UdpDatagram>();
}

TUdpSocket::~TUdpSocket()
{
    stop();
}

std::optional<SocketError> TUdpSocket::setActive(bool active)
{
    if (active && !Active())
        return start();
    if (!active && Active())
        stop();
    return std::nullopt;
}

SocketAddress TUdpSocket::LocalAddress() const
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length) < 0)
        return SocketAddress();
    return SocketAddressOf(local, length);
}

qsizetype TUdpSocket::LargestDatagramTo(const SocketAddress &destination)
{
    return destination.isIPv6() ? LargestIPv6Datagram : LargestIPv4Datagram;
}

void TUdpSocket::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    updateInterest();
}

std::optional<SocketError> TUdpSocket::start()
{
    if (!m_loop)
        m_loop = SocketLoop::forThisThread();
    if (!m_loop)
        return SocketError::cannotCreateSocket(errno);

    int fd = -1;
    if (const std::optional<SocketError> failure = OpenDualStackSocket(SOCK_DGRAM, quint16(m_port & 0xFFFF), fd))
        return failure;
    const auto failWith = [fd](const char *api) {
        const int code = errno;
        ::close(fd);
        return SocketError::ofCall(code, api);
    };

    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) < 0)
        return failWith("getsockname");
    /* The drop counter comes with every datagram; ICMP reports about
       datagrams sent are queued with their destination, for IPv4 peers of
       the dual-stack socket too (without IP_RECVERR an unconnected socket
       never hears of them). The buffer is asked for before anything comes;
       the system may give less. */
    const bool ipv6 = local.ss_family == AF_INET6;
    const int receiveBuffer = m_receiveBufferSize > 0 ? m_receiveBufferSize : kDefaultReceiveBuffer;
    if (!setOption(fd, SOL_SOCKET, SO_RXQ_OVFL, 1) || !setOption(fd, SOL_SOCKET, SO_BROADCAST, 1)
        || !setOption(fd, SOL_IP, IP_RECVERR, 1) || (ipv6 && !setOption(fd, SOL_IPV6, IPV6_RECVERR, 1))
        || !setOption(fd, SOL_SOCKET, SO_RCVBUF, receiveBuffer))
        return failWith("setsockopt");

    const quint64 key = m_loop->watch(fd, interestWhile(m_readingPaused), this);
    if (key == 0)
        return failWith("epoll_ctl");
    if (!m_batch)
        m_batch = std::make_unique<Batch>();
    m_fd = fd;
    m_family = local.ss_family;
    m_key = key;
    m_dropped = 0;
    m_lastDropReport = 0;
    m_ignoredReports = 0;
    ++m_generation;
    return std::nullopt;
}

void TUdpSocket::stop()
{
    ++m_generation;
    if (m_fd < 0)
        return;
    m_loop->unwatch(m_key, m_fd);
    ::close(m_fd);
    m_fd = -1;
    m_key = 0;
    m_dropped = 0;
    m_sentTo.clear();
    // Four megabytes are not kept for a page that no longer listens.
    m_batch.reset();
}

void TUdpSocket::updateInterest()
{
    if (m_fd >= 0)
        m_loop->modify(m_key, m_fd, interestWhile(m_readingPaused));
}

void TUdpSocket::socketReady(std::uint32_t events)
{
    const QPointer<TUdpSocket> self(this);
    const quint64 generation = m_generation;
    const auto gone = [&] { return !self || m_generation != generation; };

    // Reported even while reading is paused: the queue is emptied either way.
    if ((events & EPOLLERR) && !reportQueuedErrors(0))
        return;
    const auto until = std::chrono::steady_clock::now() + kReceiveBudget;
    while (!m_readingPaused && (events & EPOLLIN)) {
        QList<UdpDatagram> datagrams;
        QList<SocketAddress> truncated;
        const int taken = receiveBatch(datagrams, truncated);
        if (taken <= 0)
            return;
        if (!datagrams.isEmpty()) {
            emit Received(datagrams);
            if (gone())
                return;
        }
        for (const SocketAddress &peer : std::as_const(truncated)) {
            if (!raiseError(udpError(eeReceive, EMSGSIZE, "recvmmsg"), peer))
                return;
        }
        // A batch not full: nothing more was waiting.
        if (taken < DatagramsPerBatch || std::chrono::steady_clock::now() >= until)
            return;
    }
}

int TUdpSocket::receiveBatch(QList<UdpDatagram> &datagrams, QList<SocketAddress> &truncated)
{
    m_batch->rearm();
    int count;
    do {
        count = ::recvmmsg(m_fd, m_batch->messages, DatagramsPerBatch, MSG_DONTWAIT, nullptr);
    } while (count < 0 && ClassifySocketErrno(errno) == SocketErrno::Interrupted);
    if (count < 0) {
        const int code = errno;
        if (ClassifySocketErrno(code) == SocketErrno::WouldBlock)
            return 0;
        // Most often an earlier datagram's ICMP report, which the error
        // queue holds with its destination.
        reportQueuedErrors(code);
        return -1;
    }

    datagrams.reserve(count);
    for (int i = 0; i < count; ++i) {
        msghdr &message = m_batch->messages[i].msg_hdr;
        for (cmsghdr *control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
            if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SO_RXQ_OVFL) {
                quint32 reported;
                std::memcpy(&reported, CMSG_DATA(control), sizeof reported);
                countDrops(reported);
            }
        }
        const SocketAddress peer = SocketAddressOf(m_batch->peers[i], message.msg_namelen);
        if (message.msg_flags & MSG_TRUNC) {
            truncated.append(peer);
            continue;
        }
        datagrams.append({peer,
                          QByteArray(static_cast<const char *>(m_batch->parts[i].iov_base),
                                     qsizetype(m_batch->messages[i].msg_len))});
    }
    return count;
}

void TUdpSocket::countDrops(quint32 reported)
{
    // The system counts in 32 bits since the socket was made.
    m_dropped += quint32(reported - m_lastDropReport);
    m_lastDropReport = reported;
}

bool TUdpSocket::reportQueuedErrors(int pendingCode)
{
    const QPointer<TUdpSocket> self(this);
    const quint64 generation = m_generation;
    // Reports taken from the queue, believed or not: either way they explain
    // the socket's pending error.
    bool taken = false;
    for (int i = 0; i < kErrorsPerTurn && m_fd >= 0; ++i) {
        sockaddr_storage destination{};
        // The queue hands back the start of the datagram too; it is not needed.
        char payload[1];
        iovec part{payload, sizeof payload};
        alignas(cmsghdr) char control[512];
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got;
        do {
            got = ::recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        } while (got < 0 && ClassifySocketErrno(errno) == SocketErrno::Interrupted);
        if (got < 0)
            break;
        int code = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            const bool ipv4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
            const bool ipv6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR;
            if (ipv4 || ipv6) {
                sock_extended_err extended;
                std::memcpy(&extended, CMSG_DATA(c), sizeof extended);
                code = int(extended.ee_errno);
            }
        }
        if (code == 0)
            continue;
        taken = true;
        const SocketAddress about = SocketAddressOf(destination, message.msg_namelen);
        if (!sentToLately(about)) {
            ++m_ignoredReports;
            continue;
        }
        emit Error(udpError(eeSend, code, "sendto"), about);
        if (!self || m_generation != generation)
            return false;
    }
    if (taken || m_fd < 0)
        return true;
    // Nothing queued explains it (the queue had no room, say): the error
    // alone, once; asking for it clears it.
    int code = pendingCode;
    if (code == 0) {
        socklen_t length = sizeof code;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &code, &length) < 0)
            code = errno;
    }
    return code == 0 || raiseError(udpError(eeReceive, code, "recvmmsg"), SocketAddress());
}

bool TUdpSocket::errorsQueued() const
{
    pollfd probe{m_fd, 0, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLERR);
}

bool TUdpSocket::raiseError(const SocketError &error, const SocketAddress &peer)
{
    const QPointer<TUdpSocket> self(this);
    const quint64 generation = m_generation;
    emit Error(error, peer);
    return self && m_generation == generation;
}

bool TUdpSocket::sentToLately(const SocketAddress &destination) const
{
    const auto found = m_sentTo.constFind(destination);
    return found != m_sentTo.constEnd() && std::chrono::steady_clock::now() - *found < m_reportWindow;
}

void TUdpSocket::rememberSent(const SocketAddress &destination)
{
    const auto now = std::chrono::steady_clock::now();
    m_sentTo.insert(destination, now);
    // Pruned when it has doubled since: a cost per send that stays constant
    // however many destinations come and go.
    if (m_sentTo.size() < m_sentToPruneAt)
        return;
    m_sentTo.removeIf([&](const auto &entry) { return now - entry.value() >= m_reportWindow; });
    m_sentToPruneAt = std::max<qsizetype>(64, 2 * m_sentTo.size());
}

socklen_t TUdpSocket::kernelAddressFor(const SocketAddress &destination, sockaddr_storage &kernel) const
{
    // The dual-stack socket reaches an IPv4 destination by its IPv4-mapped form.
    if (m_family == AF_INET6 && !destination.isNull()) {
        std::memset(&kernel, 0, sizeof kernel);
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        const SocketAddress::IPv6Bytes bytes = destination.toIPv6();
        std::memcpy(&ipv6.sin6_addr, bytes.data(), bytes.size());
        ipv6.sin6_port = htons(destination.port());
        std::memcpy(&kernel, &ipv6, sizeof ipv6);
        return sizeof ipv6;
    }
    if (m_family == AF_INET && destination.isIPv4())
        return ToKernelAddress(destination, kernel);
    return 0;
}

std::optional<SocketError> TUdpSocket::SendTo(const SocketAddress &destination, const QByteArray &bytes)
{
    if (m_fd < 0)
        return udpError(eeSend, ENOTCONN, "sendto");
    if (bytes.size() > LargestDatagramTo(destination))
        return udpError(eeSend, EMSGSIZE, "sendto");
    sockaddr_storage kernel{};
    const socklen_t length = kernelAddressFor(destination, kernel);
    if (length == 0)
        return udpError(eeSend, EAFNOSUPPORT, "sendto");

    for (bool again = true;; again = false) {
        ssize_t sent;
        do {
            sent = ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr *>(&kernel), length);
        } while (sent < 0 && ClassifySocketErrno(errno) == SocketErrno::Interrupted);
        if (sent >= 0) {
            rememberSent(destination);
            return std::nullopt;
        }
        const int code = errno;
        /* An earlier datagram's ICMP report fails the next call once. The
           report itself waits in the error queue, with its destination, and
           is reported from there: this datagram is sent again. */
        if (again && errorsQueued())
            continue;
        return udpError(eeSend, code, "sendto");
    }
}

bool TUdpSocket::IsMulticast(const SocketAddress &address)
{
    sockaddr_storage kernel{};
    if (ToKernelAddress(address, kernel) == 0)
        return false;
    if (kernel.ss_family == AF_INET)
        return IN_MULTICAST(ntohl(reinterpret_cast<const sockaddr_in &>(kernel).sin_addr.s_addr));
    return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6 &>(kernel).sin6_addr);
}

std::optional<SocketError> TUdpSocket::JoinGroup(const SocketAddress &group, unsigned interfaceIndex)
{
    if (m_fd < 0 || !IsMulticast(group))
        return SocketError::ofCall(EINVAL, "setsockopt");
    sockaddr_storage kernel{};
    ToKernelAddress(group, kernel);
    /* A dual-stack socket takes IPv4 groups through the IPv4 options, as
       it takes IP_RECVERR: the system hands them to its IPv4 side. */
    if (kernel.ss_family == AF_INET) {
        ip_mreqn request{};
        request.imr_multiaddr = reinterpret_cast<const sockaddr_in &>(kernel).sin_addr;
        request.imr_ifindex = int(interfaceIndex);
        if (::setsockopt(m_fd, SOL_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) < 0
            || ::setsockopt(m_fd, SOL_IP, IP_MULTICAST_IF, &request, sizeof request) < 0)
            return SocketError::ofCall(errno, "setsockopt");
        return std::nullopt;
    }
    if (m_family != AF_INET6)
        return SocketError::ofCall(EAFNOSUPPORT, "setsockopt");
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6 &>(kernel).sin6_addr;
    request.ipv6mr_interface = interfaceIndex;
    const int index = int(interfaceIndex);
    if (::setsockopt(m_fd, SOL_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) < 0
        || ::setsockopt(m_fd, SOL_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) < 0)
        return SocketError::ofCall(errno, "setsockopt");
    return std::nullopt;
}

std::optional<SocketError> TUdpSocket::SetMulticastHops(int hops)
{
    if (m_fd < 0)
        return SocketError::ofCall(EINVAL, "setsockopt");
    if (!setOption(m_fd, SOL_IP, IP_MULTICAST_TTL, hops)
        || (m_family == AF_INET6 && !setOption(m_fd, SOL_IPV6, IPV6_MULTICAST_HOPS, hops)))
        return SocketError::ofCall(errno, "setsockopt");
    return std::nullopt;
}

QList<TUdpSocket::Interface> TUdpSocket::Interfaces()
{
    QList<Interface> list;
    struct if_nameindex *interfaces = if_nameindex();
    if (!interfaces)
        return list;
    for (const struct if_nameindex *each = interfaces; each->if_index != 0; ++each)
        list.append({QString::fromLocal8Bit(each->if_name), each->if_index});
    if_freenameindex(interfaces);
    return list;
}
