#pragma once

#include "CustomWinSocket.h"
#include "LoopbackAddress.h"
#include "ServerSocket.h"

#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

// Shows that "nothing else happens" without waiting for a while: a client
// connects to a server of the sentinel's own, on the same socket loop as
// every component of the thread. Its connect event is reported after every
// socket that was ready before it, so once it has come, every event those
// sockets were going to raise has been raised.
inline bool socketLoopPassed(int timeoutMs = 10000)
{
    TServerSocket sentinel;
    bool connected = false;
    QObject::connect(&sentinel, &TServerSocket::ClientConnect, [&connected] { connected = true; });
    sentinel.setActive(true);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(sentinel.LocalPort());
    const bool passed = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && QTest::qWaitFor([&connected] { return connected; }, timeoutMs);
    if (fd >= 0)
        ::close(fd);
    return passed;
}
