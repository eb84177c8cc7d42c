/*
 * Lays the TCP header directly behind the IP header; the payload is only summed, not copied, so
 * its pointer must be set before the call when size is above zero.
 */
#include "TcpPacket.h"

#include "IpPacket.h"

using IpPacket::put16;
using IpPacket::put32;

namespace {

constexpr int kTcpHeader = 20;

} // namespace

int WriteTcpPacketHeaders(const TcpSegment &segment, char *headers)
{
    const qint64 tcpSize = kTcpHeader + segment.size;
    InternetChecksum sum;
    const int ipSize = IpPacket::writeHeader(segment.from, segment.to, IpPacket::kProtocolTcp, tcpSize, headers, sum);
    char *at = headers + ipSize;
    put16(at, segment.from.port());
    put16(at + 2, segment.to.port());
    put32(at + 4, segment.sequence);
    put32(at + 8, segment.acknowledgement);
    // The upper four bits hold the header's length in 32-bit words: 20 / 4 = 5, stored as 0x50.
    at[12] = char((kTcpHeader / 4) << 4);
    at[13] = char(segment.flags);
    put16(at + 14, kTcpWindow);
    put16(at + 16, 0); // the checksum, once summed
    put16(at + 18, 0);
    sum.add(at, kTcpHeader);
    sum.add(segment.payload, segment.size);
    put16(at + 16, sum.value());
    return ipSize + kTcpHeader;
}
