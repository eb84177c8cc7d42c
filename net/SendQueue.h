#pragma once

#include <QByteArray>
#include <QList>

class ByteTransport;

#include <limits>

// The bytes of one connection that the system has not taken yet, in order.
// A large block handed to a send is shared, never copied: every connection
// it goes to, and every position in a queue, holds the same bytes with its
// own offset. Small sends are copied and joined. Appending costs time in
// proportion to a small send, and constant time for a large one; a flush
// costs one system call per 64 blocks. The flush is the one place that
// writes a connection's output: the queue, then whatever the transport
// holds inside, so that every caller agrees on what is left to send.
class SendQueue final
{
public:
    enum class Flush {
        Drained, // everything went out, the transport's own output too
        WouldBlock, // the system takes no more for now, or the share has gone out; the rest stays queued
        Failed, // the send failed; error() tells the errno
    };

    bool isEmpty() const { return m_size == 0; }
    // Whether anything is left to send: bytes queued, or bytes the
    // transport holds inside (a record not written yet).
    bool leftToSend(const ByteTransport &transport) const;
    qint64 size() const { return m_size; }

    void append(const char *data, qsizetype count);
    // Queues bytes from index from on.
    void append(const QByteArray &bytes, qsizetype from);
    void clear();

    // Writes as much as the system takes now, up to share bytes of the
    // queue, and once the queue is empty what the transport holds: a share
    // bounds what one call costs when many connections flush on one turn.
    Flush flush(ByteTransport &transport, qint64 share = std::numeric_limits<qint64>::max());
    int error() const { return m_error; }

private:
    struct Block
    {
        QByteArray bytes;
        qsizetype from = 0; // bytes before this have gone out, or are not ours
        bool joinable = false; // our own copy, which later small sends may extend
    };

    // Empty, it holds no allocation: most connections are idle with nothing
    // queued, and a deque keeps a node of its own even then.
    QList<Block> m_blocks;
    qint64 m_size = 0;
    int m_error = 0;
};
