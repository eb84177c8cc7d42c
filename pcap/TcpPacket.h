#pragma once

#include "SocketAddress.h"

#include <QtGlobal>

// One TCP segment between two ends of a family, and the IPv4 or IPv6 and
// TCP headers that carry it as a raw IP packet.
struct TcpSegment
{
    enum Flag : quint8 {
        Fin = 0x01,
        Syn = 0x02,
        Reset = 0x04,
        Push = 0x08,
        Ack = 0x10
    };

    SocketAddress from;
    SocketAddress to;
    quint32 sequence = 0;
    quint32 acknowledgement = 0;
    quint8 flags = 0;
    const char *payload = nullptr;
    qint64 size = 0;
};

// Room for the headers of any segment: IPv6 and TCP without options.
constexpr int kTcpPacketHeadersMax = 40 + 20;
// Payload bytes a segment carries at most: an IPv4 packet is at most 65535
// bytes with its headers, an IPv6 payload at most 65535 with TCP's.
constexpr qint64 kTcpSegmentMax = 65000;
// The window both ends advertise; no segment outgrows it.
constexpr quint16 kTcpWindow = 65535;

// Writes the IP and TCP headers of segment into headers, with the IPv4
// header's checksum and the TCP checksum over the pseudo-header, the TCP
// header and the payload; returns their size. IPv4 when both ends are,
// otherwise IPv6 (IpPacket).
int WriteTcpPacketHeaders(const TcpSegment &segment, char *headers);
