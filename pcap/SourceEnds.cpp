#include "SourceEnds.h"

#include <optional>

namespace {

constexpr quint32 kIPv4Loopback = 0x7F000001;

// Either family's address that stands for none.
SocketAddress unspecified(bool ipv6, quint16 port)
{
    return ipv6 ? SocketAddress(SocketAddress::IPv6Bytes{}, port) : SocketAddress(quint32(0), port);
}

SocketAddress loopback(bool ipv6, quint16 port)
{
    SocketAddress::IPv6Bytes one{};
    one[15] = 1;
    return ipv6 ? SocketAddress(one, port) : SocketAddress(kIPv4Loopback, port);
}

} // namespace

SourceEnds SourceEnds::of(quint32 source, const QString &peerText, const QString &localText)
{
    const std::optional<SocketAddress> peer = SocketAddress::parse(peerText);
    std::optional<SocketAddress> local = SocketAddress::parse(localText);
    if (peer && local && local->isUnspecified()) {
        const bool ipv6 = peer->isIPv6();
        local = peer->isLoopback() ? loopback(ipv6, local->port()) : unspecified(ipv6, local->port());
    }
    // A wildcard own end has the peer's family by now, so this drops only a specific address of
    // the other family.
    if (peer && local && peer->isIPv6() != local->isIPv6())
        local.reset();
    const bool ipv6 = (peer && peer->isIPv6()) || (!peer && local && local->isIPv6());
    // Keeps the port within 1 to 65535, never 0: id 1 gives 1 + 65535 % 65535 = 1, id 65535 gives
    // 65535, and id 65536 gives 1 again.
    const auto sourcePort = quint16(1 + (source + 65534) % 65535);
    return {peer ? *peer : unspecified(ipv6, sourcePort), local ? *local : unspecified(ipv6, 0)};
}
