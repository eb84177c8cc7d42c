// What the drivers of the real window measure besides their load: the GUI
// thread's lateness, and the process's memory as /proc tells it.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The GUI's lateness while it works: a 10 ms timer's ticks against when
// they were due.
class TimerLateness final
{
public:
    TimerLateness()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_late.push_back(double(now - m_last - 10'000'000) / 1e6);
            m_last = now;
        });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }
    double p99()
    {
        if (m_late.empty())
            return 0;
        std::sort(m_late.begin(), m_late.end());
        return std::max(0.0, m_late[std::min(m_late.size() - 1, m_late.size() * 99 / 100)]);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_late;
};

// A "key: value kB" line of /proc/self/status, or -1.
inline long statusKb(const char *key)
{
    FILE *file = std::fopen("/proc/self/status", "r");
    if (!file)
        return -1;
    char line[256];
    long kb = -1;
    const std::size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            kb = std::strtol(line + keyLength + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return kb;
}
