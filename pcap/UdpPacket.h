#pragma once

#include "SocketAddress.h"

#include <QtGlobal>

// One UDP datagram between two ends, and the IPv4 or IPv6 and UDP headers
// that carry it, whole, as a raw IP packet.
struct UdpDatagram
{
    SocketAddress from;
    SocketAddress to;
    const char *payload = nullptr;
    qint64 size = 0;
};

// Room for the headers of any datagram: IPv6 and UDP.
constexpr int kUdpPacketHeadersMax = 40 + 8;
// The largest payload a datagram's headers can say: UDP's length field
// (16 bits) counts its own 8 bytes too. Over IPv4 the packet's total
// length allows 20 bytes fewer (65 507); a larger datagram goes as IPv6.
constexpr qint64 kUdpPayloadMax = 65535 - 8;

// Writes the IP and UDP headers of datagram (size at most kUdpPayloadMax)
// into headers, with the UDP checksum over the pseudo-header, the UDP
// header and the payload; returns their size. IPv4 when both ends are and
// the datagram fits, otherwise IPv6 (IpPacket).
int WriteUdpPacketHeaders(const UdpDatagram &datagram, char *headers);
