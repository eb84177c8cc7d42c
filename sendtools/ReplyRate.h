#pragma once

#include <QHash>

// At most limit replies a second to each peer: a peer that echoes every
// reply would otherwise keep two rules replying to each other for ever.
class ReplyRate final
{
public:
    explicit ReplyRate(int limit) : m_limit(limit) {}

    // Whether one more reply to peer may go at nowMs (a monotonic clock),
    // counting it if so.
    bool take(quint64 peer, qint64 nowMs)
    {
        Second &second = m_seconds[peer];
        if (nowMs - second.startMs >= 1000)
            second = {nowMs, 0};
        if (second.replies >= m_limit)
            return false;
        ++second.replies;
        return true;
    }
    void forget(quint64 peer) { m_seconds.remove(peer); }
    int limit() const { return m_limit; }

private:
    struct Second
    {
        qint64 startMs = -1000000;
        int replies = 0;
    };
    int m_limit;
    QHash<quint64, Second> m_seconds;
};
