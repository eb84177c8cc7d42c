#pragma once

#include "SocketAddress.h"

#include <QSet>

#include <chrono>

/* The machine's own addresses: every loopback address, and those of its
   interfaces as the system lists them. The list is looked up again at most
   every RefreshInterval, so that asking costs a system call only then,
   however often it is asked. */
class MachineAddresses final
{
public:
    static constexpr std::chrono::seconds RefreshInterval{10};

    // Whether address (its port aside) is one of the machine's own.
    bool contains(const SocketAddress &address);

private:
    void refresh();

    QSet<SocketAddress> m_addresses; // port 0
    std::chrono::steady_clock::time_point m_lookedUp{};
    bool m_known = false;
};
