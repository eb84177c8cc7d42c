#include "ListeningSocket.h"

#include "KernelAddress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/* A socket of the address's family bound to it; -1, with errno and the
   call that failed, when that cannot be done. */
int openBound(int type, const SocketAddress &local, const char *&failedCall)
{
    sockaddr_storage kernel{};
    const socklen_t length = ToKernelAddress(local, kernel);
    const int fd = ::socket(kernel.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failedCall = "socket";
        return -1;
    }
    /* SO_REUSEADDR lets a restart bind while connections of the last run
       wait in TIME_WAIT; Linux still refuses the port while another socket
       listens on it. IPV6_V6ONLY is turned off whatever net.ipv6.bindv6only
       says, so that the one socket takes IPv4 clients too. */
    const int on = 1;
    const int off = 0;
    if ((type == SOCK_STREAM && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        || (local.isIPv6() && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)) {
        failedCall = "setsockopt";
    } else if (::bind(fd, reinterpret_cast<const sockaddr *>(&kernel), length) != 0) {
        failedCall = "bind";
    } else {
        return fd;
    }
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
}

// Whether the dual-stack socket failed only because this system has no IPv6
// (the module left out, or switched off).
bool noIPv6(int code)
{
    return code == EAFNOSUPPORT || code == EPROTONOSUPPORT || code == EADDRNOTAVAIL || code == ENOPROTOOPT;
}

} // namespace

std::optional<SocketError> OpenDualStackSocket(int type, quint16 port, int &fd)
{
    const char *failedCall = "";
    fd = openBound(type, SocketAddress(SocketAddress::IPv6Bytes{}, port), failedCall);
    if (fd < 0 && noIPv6(errno))
        fd = openBound(type, SocketAddress(quint32(INADDR_ANY), port), failedCall);
    if (fd < 0) {
        if (std::strcmp(failedCall, "socket") == 0)
            return SocketError::cannotCreateSocket(errno);
        return SocketError::ofCall(errno, failedCall);
    }
    return std::nullopt;
}

std::optional<SocketError> OpenTcpListener(quint16 port, int &fd)
{
    if (std::optional<SocketError> failure = OpenDualStackSocket(SOCK_STREAM, port, fd))
        return failure;
    // A burst of devices connecting at once must find room in the backlog.
    if (::listen(fd, std::max(SOMAXCONN, 4096)) != 0) {
        const int code = errno;
        ::close(fd);
        fd = -1;
        return SocketError::ofCall(code, "listen");
    }
    return std::nullopt;
}
