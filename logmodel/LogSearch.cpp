/*
 * Runs the search on a worker thread that reaches the object only through the stop flag and queued
 * reports; the job number and running flag stay with the object's own thread.
 */
#include "LogSearch.h"

#include <pthread.h>

#include <utility>

LogSearch::LogSearch(QObject *parent) : QObject(parent) {}

LogSearch::~LogSearch()
{
    // Destroying a std::thread that is still joinable ends the program.
    stop();
}

void LogSearch::start(CaptureSnapshot snapshot, QByteArray pattern, CaptureSearch::Filter filter, Direction direction,
                      qint64 from)
{
    stop();
    // Cleared only after the join, or the old thread could miss its stop.
    m_stop = false;
    m_running = true;
    const quint64 job = ++m_job;
    const auto post = [this, job](auto &&report) {
        QMetaObject::invokeMethod(
            this,
            [this, job, report = std::forward<decltype(report)>(report)] {
                // A report queued before a stop can arrive after it: the flag drops it, or, once a
                // new search runs, the number does.
                if (job == m_job && m_running)
                    report();
            },
            Qt::QueuedConnection);
    };
    m_thread = std::thread([=, snapshot = std::move(snapshot), pattern = std::move(pattern),
                            filter = std::move(filter)]() mutable {
        pthread_setname_np(pthread_self(), "log-search");
        int shown = -1;
        CaptureSearch search(std::move(snapshot), std::move(pattern), std::move(filter), m_stop, [&](double done) {
            const int percent = int(done * 100);
            if (percent == shown)
                return;
            shown = percent;
            post([this, percent] { emit progress(percent); });
        });
        const CaptureSearch::Result result = direction == Direction::Next ? search.next(from) : search.previous(from);
        post([this, result] {
            // The thread has nothing left to do but return.
            m_thread.join();
            // Cleared before the signal, so a handler can start the next search at once.
            m_running = false;
            emit finished(result);
        });
    });
}

void LogSearch::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}
