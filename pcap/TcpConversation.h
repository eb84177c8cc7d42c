#pragma once

#include "SourceEnds.h"
#include "TcpPacket.h"

#include <vector>

// One connection as the TCP segments that would have carried it: a
// three-way handshake at the time it was made, opened by whichever end
// opened the real connection, then each chunk as segments of at most
// kTcpSegmentMax bytes with PSH and ACK, each acknowledged at once by the
// other end, so that no segment outgrows the window; at its end, a FIN
// from the end that closed answered by the other's FIN, or a RST. Sequence
// numbers run on from chunk to chunk in both directions, and every
// acknowledgement covers all the other end has sent so far.
class TcpConversation final
{
public:
    enum class Direction {
        FromPeer,
        ToPeer
    };

    TcpConversation(const SourceEnds &ends, bool openedHere);

    const SocketAddress &peer() const { return m_ends[0].address; }
    const SocketAddress &local() const { return m_ends[1].address; }
    bool isOpen() const { return m_open; }

    // A segment, with its time and where its payload lies in the chunk
    // (the payload pointer is left null for the caller to set).
    struct Packet
    {
        qint64 timeUs = 0;
        TcpSegment segment;
        qint64 chunkOffset = 0;
    };
    // The connection was made at timeUs: its handshake, into packets.
    void open(qint64 timeUs, std::vector<Packet> &packets);
    // The packets of a chunk of size bytes (more than none) that went one
    // way at timeUs, into packets. A connection whose making was not seen
    // (it was made before the capture was cleared) opens with a handshake
    // just before it, a microsecond apart each.
    void chunk(Direction direction, qint64 timeUs, qint64 size, std::vector<Packet> &packets);
    // The connection ended at timeUs: closed by the end that sent
    // direction's bytes (a FIN each way, then the last ACK), or reset by
    // it (a RST). Nothing for a connection that is not open.
    void close(Direction closer, qint64 timeUs, std::vector<Packet> &packets);
    void reset(Direction resetter, qint64 timeUs, std::vector<Packet> &packets);

    // The opener's and the other end's first sequence numbers. Fixed, so
    // that a capture exports to the same file each time; the other end's
    // lies close below 2^32, so that its numbers soon wrap round as real
    // ones do.
    static constexpr quint32 kOpenerInitialSequence = 1000000;
    static constexpr quint32 kAnswererInitialSequence = 0xFFF00000u;

private:
    struct End
    {
        SocketAddress address;
        quint32 next = 0; // the sequence number of its next byte
    };
    End &endOf(Direction direction) { return direction == Direction::FromPeer ? m_ends[0] : m_ends[1]; }
    End &otherEnd(Direction direction) { return direction == Direction::FromPeer ? m_ends[1] : m_ends[0]; }
    // The three segments at times firstUs, firstUs + stepUs and firstUs + 2 stepUs.
    void handshake(qint64 firstUs, qint64 stepUs, std::vector<Packet> &packets);
    static Packet packet(qint64 timeUs, const End &from, const End &to, quint8 flags);

    const bool m_openedHere;
    bool m_open = false;
    // The peer's end, then ours.
    End m_ends[2];
};
