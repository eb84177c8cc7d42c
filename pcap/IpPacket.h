#pragma once

#include "InternetChecksum.h"
#include "SocketAddress.h"

#include <QtEndian>
#include <QtGlobal>

// The IPv4 or IPv6 header of a raw IP packet that carries one transport's
// header and payload, the part every transport's packet maker shares.
namespace IpPacket {

constexpr int kIPv4Header = 20;
constexpr int kIPv6Header = 40;
constexpr quint8 kProtocolTcp = 6;
constexpr quint8 kProtocolUdp = 17;

// Every header field is big-endian.
inline void put16(char *at, quint16 value)
{
    qToBigEndian(value, at);
}
inline void put32(char *at, quint32 value)
{
    qToBigEndian(value, at);
}

// Whether a packet from one end to the other of transportSize bytes (its
// transport's header and payload) goes as IPv4: both ends IPv4, and the
// whole packet within IPv4's 65535 bytes. Otherwise it goes as IPv6, an
// IPv4 end in its IPv4-mapped form.
bool goesAsIPv4(const SocketAddress &from, const SocketAddress &to, qint64 transportSize);

// Writes the IP header into at, with the IPv4 header's checksum, and adds
// the pseudo-header the transport's checksum covers to transportSum;
// returns the header's size.
int writeHeader(const SocketAddress &from, const SocketAddress &to, quint8 protocol, qint64 transportSize, char *at,
                InternetChecksum &transportSum);

} // namespace IpPacket
