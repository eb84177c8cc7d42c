#include "TcpConversation.h"

#include <algorithm>
#include <optional>

namespace {

// Either family's address that stands for none.
SocketAddress standIn(bool ipv6, quint16 port)
{
    return ipv6 ? SocketAddress(SocketAddress::IPv6Bytes{}, port) : SocketAddress(quint32(0), port);
}

} // namespace

TcpConversation::TcpConversation(quint32 source, const QString &peerText, const QString &localText, bool openedHere)
    : m_openedHere(openedHere)
{
    std::optional<SocketAddress> peer = SocketAddress::parse(peerText);
    std::optional<SocketAddress> local = SocketAddress::parse(localText);
    if (peer && local && peer->isIPv6() != local->isIPv6())
        local.reset();
    const bool ipv6 = (peer && peer->isIPv6()) || (!peer && local && local->isIPv6());
    const auto sourcePort = quint16(1 + (source + 65534) % 65535);
    m_ends[0].address = peer ? *peer : standIn(ipv6, sourcePort);
    m_ends[1].address = local ? *local : standIn(ipv6, 0);
}

TcpConversation::Packet TcpConversation::packet(qint64 timeUs, const End &from, const End &to, quint8 flags)
{
    Packet packet;
    packet.timeUs = std::max<qint64>(0, timeUs);
    packet.segment.from = from.address;
    packet.segment.to = to.address;
    packet.segment.sequence = from.next;
    packet.segment.acknowledgement = (flags & TcpSegment::Ack) ? to.next : 0;
    packet.segment.flags = flags;
    return packet;
}

void TcpConversation::handshake(qint64 timeUs, std::vector<Packet> &packets)
{
    End &opener = m_openedHere ? m_ends[1] : m_ends[0];
    End &answerer = m_openedHere ? m_ends[0] : m_ends[1];
    opener.next = kOpenerInitialSequence;
    answerer.next = kAnswererInitialSequence;
    packets.push_back(packet(timeUs - 3, opener, answerer, TcpSegment::Syn));
    // A SYN takes one sequence number.
    opener.next += 1;
    packets.push_back(packet(timeUs - 2, answerer, opener, TcpSegment::Syn | TcpSegment::Ack));
    answerer.next += 1;
    packets.push_back(packet(timeUs - 1, opener, answerer, TcpSegment::Ack));
    m_open = true;
}

void TcpConversation::chunk(Direction direction, qint64 timeUs, qint64 size, std::vector<Packet> &packets)
{
    if (!m_open)
        handshake(timeUs, packets);
    End &from = endOf(direction);
    End &to = otherEnd(direction);
    for (qint64 offset = 0; offset < size;) {
        const qint64 length = std::min(kTcpSegmentMax, size - offset);
        Packet data = packet(timeUs, from, to, TcpSegment::Push | TcpSegment::Ack);
        data.segment.size = length;
        data.chunkOffset = offset;
        packets.push_back(data);
        // Sequence numbers count modulo 2^32.
        from.next += quint32(length);
        packets.push_back(packet(timeUs, to, from, TcpSegment::Ack));
        offset += length;
    }
}
