#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The longest the event loop may be held up while work goes on elsewhere.
// ThreadSanitizer makes every watched access many times slower: built with
// it, only a real freeze counts.
#ifdef KESTROVA_THREAD_SANITIZE
constexpr qint64 kLongestStallMs = 1000;
#else
constexpr qint64 kLongestStallMs = 100;
#endif

// A timer that ticks every few milliseconds while the watch lives, keeping
// the longest time between two ticks (or since the start): how long the
// event loop was held up at most meanwhile.
class StallWatch final
{
public:
    StallWatch()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_sinceTick.restart());
            ++m_ticks;
        });
        m_sinceTick.start();
        m_timer.start();
    }

    // Counting the time since the last tick, as if it ticked now.
    qint64 longestMs() const { return std::max(m_longest, m_sinceTick.elapsed()); }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
    int m_ticks = 0;
};
