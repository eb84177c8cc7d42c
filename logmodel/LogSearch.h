#pragma once

#include "CaptureSearch.h"

#include <QObject>

#include <atomic>
#include <thread>

// Runs one capture search at a time on a thread of its own, so a log of
// many gigabytes is searched without holding up the window; tells its
// progress and its result on the thread that started it. Stopping waits
// at most for the block being read.
class LogSearch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogSearch)

public:
    enum class Direction {
        Next,
        Previous
    };

    explicit LogSearch(QObject *parent = nullptr);
    // Stops the search, if one runs.
    ~LogSearch() override;

    // Stops a search that runs, then starts this one from an offset of the
    // capture (Next: a match that begins there or later; Previous: one
    // that begins before it).
    void start(CaptureSnapshot snapshot, QByteArray pattern, CaptureSearch::Filter filter, Direction direction,
               qint64 from);
    // Stops the search; neither progress nor finished follow.
    void stop();
    bool isRunning() const { return m_running; }

signals:
    void progress(int percent);
    void finished(const CaptureSearch::Result &result);

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // Reports of a search that was stopped are told apart by its number.
    quint64 m_job = 0;
    bool m_running = false;
};
