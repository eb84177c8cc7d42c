#include "UdpPacket.h"

#include "IpPacket.h"

using IpPacket::put16;

namespace {

constexpr int kUdpHeader = 8;

} // namespace

int WriteUdpPacketHeaders(const UdpDatagram &datagram, char *headers)
{
    Q_ASSERT(datagram.size >= 0 && datagram.size <= kUdpPayloadMax);
    const qint64 udpSize = kUdpHeader + datagram.size;
    InternetChecksum sum;
    const int ipSize = IpPacket::writeHeader(datagram.from, datagram.to, IpPacket::kProtocolUdp, udpSize, headers, sum);
    char *at = headers + ipSize;
    put16(at, datagram.from.port());
    put16(at + 2, datagram.to.port());
    put16(at + 4, quint16(udpSize));
    put16(at + 6, 0); // the checksum, once summed
    sum.add(at, kUdpHeader);
    sum.add(datagram.payload, datagram.size);
    // A sum of zero is sent as all ones: zero says "no checksum" (RFC 768),
    // which IPv6 does not allow.
    const quint16 checksum = sum.value();
    put16(at + 6, checksum == 0 ? 0xFFFF : checksum);
    return ipSize + kUdpHeader;
}
