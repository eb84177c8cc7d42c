#include "KernelAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

SocketAddress SocketAddressOf(const sockaddr_storage &storage, socklen_t length)
{
    // memcpy rather than a cast: the storage is only read as the type the
    // family names, once the length says that much of it is there.
    switch (storage.ss_family) {
    case AF_INET: {
        if (length < socklen_t(sizeof(sockaddr_in)))
            return SocketAddress();
        sockaddr_in ipv4;
        std::memcpy(&ipv4, &storage, sizeof ipv4);
        return SocketAddress(ntohl(ipv4.sin_addr.s_addr), ntohs(ipv4.sin_port));
    }
    case AF_INET6: {
        if (length < socklen_t(sizeof(sockaddr_in6)))
            return SocketAddress();
        sockaddr_in6 ipv6;
        std::memcpy(&ipv6, &storage, sizeof ipv6);
        SocketAddress::IPv6Bytes bytes;
        std::memcpy(bytes.data(), &ipv6.sin6_addr, bytes.size());
        return SocketAddress(bytes, ntohs(ipv6.sin6_port), ipv6.sin6_scope_id);
    }
    default:
        return SocketAddress();
    }
}

socklen_t ToKernelAddress(const SocketAddress &address, sockaddr_storage &storage)
{
    std::memset(&storage, 0, sizeof storage);
    if (address.isIPv4()) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_addr.s_addr = htonl(address.toIPv4());
        ipv4.sin_port = htons(address.port());
        std::memcpy(&storage, &ipv4, sizeof ipv4);
        return sizeof ipv4;
    }
    if (address.isIPv6()) {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        const SocketAddress::IPv6Bytes bytes = address.toIPv6();
        std::memcpy(&ipv6.sin6_addr, bytes.data(), bytes.size());
        ipv6.sin6_port = htons(address.port());
        ipv6.sin6_scope_id = address.scopeId();
        std::memcpy(&storage, &ipv6, sizeof ipv6);
        return sizeof ipv6;
    }
    return 0;
}
