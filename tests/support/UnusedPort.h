#pragma once

#include "LoopbackAddress.h"

#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A port on which nothing listens: one the system gave out for every local
// address of both families and took back, so it is free on 127.0.0.1 and
// on everything a server listening on all addresses (one dual-stack socket)
// binds. IPv4 alone where the system has no IPv6.
inline quint16 unusedPort()
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int off = 0;
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0
            && ::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) == 0) {
            const quint16 port = localPortOf(fd);
            ::close(fd);
            return port;
        }
        ::close(fd);
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const quint16 port = localPortOf(fd);
    ::close(fd);
    return port;
}
