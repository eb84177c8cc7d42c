#pragma once

#include "LoopbackAddress.h"

#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A port on which nothing listens: one the system gave out for every local
// address and took back, so it is free on 127.0.0.1 and on the addresses a
// server listening on all of them binds.
inline quint16 unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const quint16 port = localPortOf(fd);
    ::close(fd);
    return port;
}
