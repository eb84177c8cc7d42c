#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// An IPv4 address on the loopback network, 127.0.0.1 unless told.
inline sockaddr_in loopback(quint16 port, const char *dotted = "127.0.0.1")
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, dotted, &address.sin_addr);
    address.sin_port = htons(port);
    return address;
}

// The local port a socket is bound to.
inline quint16 localPortOf(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    return ntohs(local.sin_port);
}
