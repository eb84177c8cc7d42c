#pragma once

#include "TcpPacket.h"

#include <QString>

#include <vector>

// One connection as the TCP segments that would have carried its chunks:
// a three-way handshake before the first chunk, opened by whichever end
// opened the real connection, then each chunk as segments of at most
// kTcpSegmentMax bytes with PSH and ACK, each acknowledged at once by the
// other end, so that no segment outgrows the window. Sequence numbers run
// on from chunk to chunk in both directions, and every acknowledgement
// covers all the other end has sent so far.
class TcpConversation final
{
public:
    enum class Direction {
        FromPeer,
        ToPeer
    };

    // The ends as the capture gives them, "address:port": the peer's and
    // the connection's own. An end that is no address of the other's family
    // becomes a stand-in of the same family as the one that is, or IPv4:
    // an unknown own end 0.0.0.0:0 (or [::]:0), an unknown peer 0.0.0.0
    // (or ::) with a port made of the source's id, 1 to 65535, so that each
    // source stays a stream of its own.
    TcpConversation(quint32 source, const QString &peerText, const QString &localText, bool openedHere);

    const SocketAddress &peer() const { return m_ends[0].address; }
    const SocketAddress &local() const { return m_ends[1].address; }

    // A segment, with its time and where its payload lies in the chunk
    // (the payload pointer is left null for the caller to set).
    struct Packet
    {
        qint64 timeUs = 0;
        TcpSegment segment;
        qint64 chunkOffset = 0;
    };
    // The packets of a chunk of size bytes (more than none) that went one
    // way at timeUs, into packets; the handshake comes first, a
    // microsecond apart each, just before the first chunk.
    void chunk(Direction direction, qint64 timeUs, qint64 size, std::vector<Packet> &packets);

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
    void handshake(qint64 timeUs, std::vector<Packet> &packets);
    static Packet packet(qint64 timeUs, const End &from, const End &to, quint8 flags);

    const bool m_openedHere;
    bool m_open = false;
    // The peer's end, then ours.
    End m_ends[2];
};
