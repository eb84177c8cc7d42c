#include "MachineAddresses.h"

#include "KernelAddress.h"

#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

bool MachineAddresses::contains(const SocketAddress &address)
{
    if (address.isLoopback())
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (!m_known || now - m_lookedUp >= RefreshInterval) {
        refresh();
        m_lookedUp = now;
        m_known = true;
    }
    return m_addresses.contains(address.withPort(0));
}

void MachineAddresses::refresh()
{
    ifaddrs *interfaces = nullptr;
    // Without the list, what was known last stays.
    if (::getifaddrs(&interfaces) != 0)
        return;
    m_addresses.clear();
    for (const ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        sockaddr_storage storage{};
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::memcpy(&storage, entry->ifa_addr, length);
        const SocketAddress own = SocketAddressOf(storage, length);
        if (!own.isNull())
            m_addresses.insert(own.withPort(0));
    }
    ::freeifaddrs(interfaces);
}
