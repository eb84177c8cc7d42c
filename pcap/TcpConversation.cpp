/*
 * Turns connection steps and chunk sizes into segments, keeping for each end just its address and
 * next sequence number. A segment takes its numbers from both ends' counters when it is made, so a
 * counter moves on only after the segment that uses it up. Calls append to the caller's list and
 * leave clearing it to the caller.
 */
#include "TcpConversation.h"

#include <algorithm>

TcpConversation::TcpConversation(const SourceEnds &ends, bool openedHere) : m_openedHere(openedHere)
{
    m_ends[0].address = ends.peer;
    m_ends[1].address = ends.local;
}

TcpConversation::Packet TcpConversation::packet(qint64 timeUs, const End &from, const End &to, quint8 flags)
{
    Packet packet;
    packet.timeUs = std::max<qint64>(0, timeUs);
    packet.segment.from = from.address;
    packet.segment.to = to.address;
    packet.segment.sequence = from.next;
    // The opening SYN alone goes without ACK, since its sender has yet to hear the other end's
    // number.
    packet.segment.acknowledgement = (flags & TcpSegment::Ack) ? to.next : 0;
    packet.segment.flags = flags;
    return packet;
}

void TcpConversation::handshake(qint64 firstUs, qint64 stepUs, std::vector<Packet> &packets)
{
    End &opener = m_openedHere ? m_ends[1] : m_ends[0];
    End &answerer = m_openedHere ? m_ends[0] : m_ends[1];
    opener.next = kOpenerInitialSequence;
    answerer.next = kAnswererInitialSequence;
    packets.push_back(packet(firstUs, opener, answerer, TcpSegment::Syn));
    // A SYN takes one sequence number.
    opener.next += 1;
    packets.push_back(packet(firstUs + stepUs, answerer, opener, TcpSegment::Syn | TcpSegment::Ack));
    answerer.next += 1;
    packets.push_back(packet(firstUs + 2 * stepUs, opener, answerer, TcpSegment::Ack));
    m_open = true;
}

void TcpConversation::open(qint64 timeUs, std::vector<Packet> &packets)
{
    handshake(timeUs, 0, packets);
}

void TcpConversation::chunk(Direction direction, qint64 timeUs, qint64 size, std::vector<Packet> &packets)
{
    // For a chunk at 1000 the handshake falls at 997, 998 and 999.
    if (!m_open)
        handshake(timeUs - 3, 1, packets);
    End &from = endOf(direction);
    End &to = otherEnd(direction);
    // A chunk of 150000 bytes becomes segments of 65000, 65000 and 20000 at offsets 0, 65000 and
    // 130000, six packets with their ACKs.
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

void TcpConversation::close(Direction closer, qint64 timeUs, std::vector<Packet> &packets)
{
    if (!m_open)
        return;
    End &from = endOf(closer);
    End &to = otherEnd(closer);
    packets.push_back(packet(timeUs, from, to, TcpSegment::Fin | TcpSegment::Ack));
    // A FIN takes one sequence number.
    from.next += 1;
    // Acknowledges the first FIN too, as from.next has already moved past it.
    packets.push_back(packet(timeUs, to, from, TcpSegment::Fin | TcpSegment::Ack));
    to.next += 1;
    packets.push_back(packet(timeUs, from, to, TcpSegment::Ack));
    // A later chunk then begins with a new handshake, which sets both counters back to their
    // initial values.
    m_open = false;
}

void TcpConversation::reset(Direction resetter, qint64 timeUs, std::vector<Packet> &packets)
{
    if (!m_open)
        return;
    packets.push_back(packet(timeUs, endOf(resetter), otherEnd(resetter), TcpSegment::Reset | TcpSegment::Ack));
    m_open = false;
}
