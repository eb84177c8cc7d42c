#pragma once

#include <QHash>

#include <limits>
#include <utility>

// At most limit replies a second to each peer, and at most overallLimit a
// second to all of them together: a peer that echoes every reply would
// otherwise keep two rules replying to each other for ever, and a flood of
// forged senders, each of them new, would be answered at its own speed.
class ReplyRate final
{
public:
    enum class Verdict {
        Allowed,
        PeerLimit, // this peer had its limit this second
        OverallLimit // everyone together had theirs
    };

    explicit ReplyRate(int limit, int overallLimit = std::numeric_limits<int>::max())
        : m_limit(limit), m_overallLimit(overallLimit)
    {
    }

    // Whether one more reply to peer may go at nowMs (a monotonic clock),
    // counting it if so.
    bool take(quint64 peer, qint64 nowMs) { return admit(peer, nowMs) == Verdict::Allowed; }
    // The same, saying which limit holds a reply back.
    Verdict admit(quint64 peer, qint64 nowMs)
    {
        if (nowMs - m_overall.startMs >= 1000) {
            m_overall = {nowMs, 0};
            // Peers whose second is over start afresh anyway: only those
            // of the last second are kept, however many came and went.
            m_seconds.removeIf([nowMs](const auto &entry) { return nowMs - entry.value().startMs >= 1000; });
        }
        // Checked first, so that a flood of new peers adds none to the table.
        if (m_overall.replies >= m_overallLimit)
            return Verdict::OverallLimit;
        Second &second = m_seconds[peer];
        if (nowMs - second.startMs >= 1000)
            second = {nowMs, 0};
        if (second.replies >= m_limit)
            return Verdict::PeerLimit;
        ++second.replies;
        ++m_overall.replies;
        return Verdict::Allowed;
    }
    void forget(quint64 peer) { m_seconds.remove(peer); }
    int limit() const { return m_limit; }
    int overallLimit() const { return m_overallLimit; }

private:
    struct Second
    {
        qint64 startMs = -1000000;
        int replies = 0;
    };
    int m_limit;
    int m_overallLimit;
    Second m_overall;
    QHash<quint64, Second> m_seconds;
};

// A run of replies held back is said once: a second without any held back
// ends it, and the next one held back starts another.
class HeldBackRun final
{
public:
    static constexpr qint64 QuietMs = 1000;

    // A reply was held back at nowMs (a monotonic clock): whether it starts a run.
    bool startsRun(qint64 nowMs) { return nowMs - std::exchange(m_lastMs, nowMs) >= QuietMs; }

private:
    qint64 m_lastMs = std::numeric_limits<qint64>::min() / 2;
};
