#include "IpPacket.h"

#include <cstring>

using IpPacket::put16;
using IpPacket::put32;

namespace {

constexpr quint8 kHopLimit = 64;
constexpr qint64 kIPv4Largest = 65535;

int writeIPv4(const SocketAddress &from, const SocketAddress &to, quint8 protocol, qint64 transportSize, char *at,
              InternetChecksum &transportSum)
{
    constexpr int size = IpPacket::kIPv4Header;
    at[0] = char(0x45); // version 4, five words of header
    at[1] = 0;
    put16(at + 2, quint16(size + transportSize));
    put16(at + 4, 0); // an unfragmented packet needs no identification (RFC 6864)
    put16(at + 6, 0x4000); // don't fragment
    at[8] = char(kHopLimit);
    at[9] = char(protocol);
    put16(at + 10, 0);
    put32(at + 12, from.toIPv4());
    put32(at + 16, to.toIPv4());
    InternetChecksum ipSum;
    ipSum.add(at, size);
    put16(at + 10, ipSum.value());

    char pseudo[12];
    std::memcpy(pseudo, at + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = char(protocol);
    put16(pseudo + 10, quint16(transportSize));
    transportSum.add(pseudo, sizeof pseudo);
    return size;
}

int writeIPv6(const SocketAddress &from, const SocketAddress &to, quint8 protocol, qint64 transportSize, char *at,
              InternetChecksum &transportSum)
{
    put32(at, quint32(6) << 28); // version 6, no traffic class, no flow label
    put16(at + 4, quint16(transportSize));
    at[6] = char(protocol);
    at[7] = char(kHopLimit);
    const SocketAddress::IPv6Bytes source = from.toIPv6();
    const SocketAddress::IPv6Bytes destination = to.toIPv6();
    std::memcpy(at + 8, source.data(), source.size());
    std::memcpy(at + 24, destination.data(), destination.size());

    char pseudo[40];
    std::memcpy(pseudo, at + 8, 32);
    put32(pseudo + 32, quint32(transportSize));
    std::memset(pseudo + 36, 0, 3);
    pseudo[39] = char(protocol);
    transportSum.add(pseudo, sizeof pseudo);
    return IpPacket::kIPv6Header;
}

} // namespace

bool IpPacket::goesAsIPv4(const SocketAddress &from, const SocketAddress &to, qint64 transportSize)
{
    return from.isIPv4() && to.isIPv4() && kIPv4Header + transportSize <= kIPv4Largest;
}

int IpPacket::writeHeader(const SocketAddress &from, const SocketAddress &to, quint8 protocol, qint64 transportSize,
                          char *at, InternetChecksum &transportSum)
{
    if (goesAsIPv4(from, to, transportSize))
        return writeIPv4(from, to, protocol, transportSize, at, transportSum);
    return writeIPv6(from, to, protocol, transportSize, at, transportSum);
}
