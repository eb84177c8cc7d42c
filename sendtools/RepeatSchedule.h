#pragma once

#include <QtGlobal>

// When each send of a repeat is due, against a monotonic clock in
// milliseconds: the k-th at start + k * period, so late wake-ups never add
// up. After a late send the next one is the first due after it: at most
// one send catches up, never a burst.
class RepeatSchedule final
{
public:
    RepeatSchedule(qint64 startMs, qint64 periodMs) : m_start(startMs), m_period(periodMs) {}

    // When the next send is due.
    qint64 nextDue() const { return m_start + m_next * m_period; }
    // A send made at nowMs: moves the next one past it.
    void sent(qint64 nowMs)
    {
        ++m_next;
        if (nextDue() <= nowMs)
            m_next = (nowMs - m_start) / m_period + 1;
    }

private:
    qint64 m_start;
    qint64 m_period;
    qint64 m_next = 0;
};
