#include "TcpPacket.h"

#include "InternetChecksum.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr int kIPv4Header = 20;
constexpr int kIPv6Header = 40;
constexpr int kTcpHeader = 20;
constexpr quint8 kProtocolTcp = 6;
constexpr quint8 kHopLimit = 64;

void put16(char *at, quint16 value)
{
    qToBigEndian(value, at);
}

void put32(char *at, quint32 value)
{
    qToBigEndian(value, at);
}

// The TCP header without its checksum, which goes at offset 16.
void writeTcpHeader(const TcpSegment &segment, char *at)
{
    put16(at, segment.from.port());
    put16(at + 2, segment.to.port());
    put32(at + 4, segment.sequence);
    put32(at + 8, segment.acknowledgement);
    at[12] = char((kTcpHeader / 4) << 4);
    at[13] = char(segment.flags);
    put16(at + 14, kTcpWindow);
    put16(at + 16, 0);
    put16(at + 18, 0);
}

quint16 tcpChecksum(const char *pseudoHeader, int pseudoSize, const char *tcpHeader, const TcpSegment &segment)
{
    InternetChecksum sum;
    sum.add(pseudoHeader, pseudoSize);
    sum.add(tcpHeader, kTcpHeader);
    sum.add(segment.payload, segment.size);
    return sum.value();
}

int writeIPv4(const TcpSegment &segment, char *at)
{
    const auto tcpLength = quint16(kTcpHeader + segment.size);
    at[0] = char(0x45); // version 4, five words of header
    at[1] = 0;
    put16(at + 2, quint16(kIPv4Header + tcpLength));
    put16(at + 4, 0); // an unfragmented packet needs no identification (RFC 6864)
    put16(at + 6, 0x4000); // don't fragment
    at[8] = char(kHopLimit);
    at[9] = char(kProtocolTcp);
    put16(at + 10, 0);
    put32(at + 12, segment.from.toIPv4());
    put32(at + 16, segment.to.toIPv4());
    InternetChecksum ipSum;
    ipSum.add(at, kIPv4Header);
    put16(at + 10, ipSum.value());

    char pseudo[12];
    std::memcpy(pseudo, at + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = char(kProtocolTcp);
    put16(pseudo + 10, tcpLength);
    char *tcp = at + kIPv4Header;
    writeTcpHeader(segment, tcp);
    put16(tcp + 16, tcpChecksum(pseudo, int(sizeof pseudo), tcp, segment));
    return kIPv4Header + kTcpHeader;
}

int writeIPv6(const TcpSegment &segment, char *at)
{
    const auto tcpLength = quint32(kTcpHeader + segment.size);
    put32(at, quint32(6) << 28); // version 6, no traffic class, no flow label
    put16(at + 4, quint16(tcpLength));
    at[6] = char(kProtocolTcp);
    at[7] = char(kHopLimit);
    const SocketAddress::IPv6Bytes from = segment.from.toIPv6();
    const SocketAddress::IPv6Bytes to = segment.to.toIPv6();
    std::memcpy(at + 8, from.data(), from.size());
    std::memcpy(at + 24, to.data(), to.size());

    char pseudo[40];
    std::memcpy(pseudo, at + 8, 32);
    put32(pseudo + 32, tcpLength);
    std::memset(pseudo + 36, 0, 3);
    pseudo[39] = char(kProtocolTcp);
    char *tcp = at + kIPv6Header;
    writeTcpHeader(segment, tcp);
    put16(tcp + 16, tcpChecksum(pseudo, int(sizeof pseudo), tcp, segment));
    return kIPv6Header + kTcpHeader;
}

} // namespace

int WriteTcpPacketHeaders(const TcpSegment &segment, char *headers)
{
    if (segment.from.isIPv4() && segment.to.isIPv4())
        return writeIPv4(segment, headers);
    return writeIPv6(segment, headers);
}
