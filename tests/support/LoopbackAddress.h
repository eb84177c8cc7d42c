#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// An IPv4 address on the loopback network, 127.0.0.1 unless told.
inline sockaddr_in loopback(quint16 port, const char *dotted = "127.0.0.1")
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, dotted, &address.sin_addr);
    address.sin_port = htons(port);
    return address;
}

// A loopback address of either family by its text ("127.0.0.1", "::1"),
// as the system takes it.
struct LoopbackAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;

    LoopbackAddress(quint16 port, const char *text)
    {
        if (std::strchr(text, ':')) {
            sockaddr_in6 ipv6{};
            ipv6.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, text, &ipv6.sin6_addr);
            ipv6.sin6_port = htons(port);
            std::memcpy(&storage, &ipv6, sizeof ipv6);
            length = sizeof ipv6;
        } else {
            const sockaddr_in ipv4 = loopback(port, text);
            std::memcpy(&storage, &ipv4, sizeof ipv4);
            length = sizeof ipv4;
        }
    }
    int family() const { return storage.ss_family; }
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
};

// The local port a socket is bound to, whatever its family.
inline quint16 localPortOf(int fd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&local)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&local)->sin_port);
}

// Whether this machine has IPv6 on its loopback interface (::1), which the
// IPv6 tests need.
inline bool hasIPv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const LoopbackAddress address(0, "::1");
    const bool bound = ::bind(fd, address.get(), address.length) == 0;
    ::close(fd);
    return bound;
}
