#pragma once

#include <QTimer>

#include <algorithm>
#include <functional>

// The largest value a reading gave while the watch lives: read every few
// milliseconds as the loop turns, and whenever sample() asks.
class MostSeen final
{
public:
    explicit MostSeen(std::function<qint64()> read, int intervalMs = 2) : m_read(std::move(read)), m_most(m_read())
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(intervalMs);
    }

    qint64 sample() { return m_most = std::max(m_most, m_read()); }
    qint64 most() const { return m_most; }
    void stop() { m_timer.stop(); }

private:
    std::function<qint64()> m_read;
    qint64 m_most;
    QTimer m_timer;
};
