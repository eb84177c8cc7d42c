#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <pthread.h>
#include <thread>

// What a job that writes a file on a thread of its own shares with the
// others (a log save, a pcapng export): its thread, its cancel, its
// progress, its outcome and the errno code of a failure. Outcome is the
// job's own enum, whose Running is the outcome until the work ends.
template<typename Outcome>
class FileJob
{
public:
    FileJob(const FileJob &) = delete;
    FileJob &operator=(const FileJob &) = delete;

    void cancel() { m_cancelled.store(true); }
    // Progress, in bytes of the capture.
    qint64 done() const { return m_done.load(std::memory_order_relaxed); }
    qint64 total() const { return m_total; }
    // Once finished has run.
    Outcome outcome() const { return m_outcome.load(); }
    int errorCode() const { return m_errorCode; }

protected:
    // finished runs on the job's thread when it ends, however it ends.
    explicit FileJob(std::function<void()> finished) : m_finished(std::move(finished)) {}
    ~FileJob() { stop(); }

    // Runs work on a thread named name, then finished. Last thing in the
    // job's constructor, once everything work reads is set.
    void start(const char *name, std::function<Outcome()> work)
    {
        m_thread = std::thread([this, name, work = std::move(work)] {
            pthread_setname_np(pthread_self(), name);
            m_outcome.store(work());
            m_finished();
        });
    }
    // Cancels and waits for the thread. First thing in the job's
    // destructor: the thread reads the job's members, gone by the time
    // this class's destructor runs.
    void stop()
    {
        cancel();
        if (m_thread.joinable())
            m_thread.join();
    }

    qint64 m_total = 0;
    std::atomic<qint64> m_done{0};
    std::atomic<bool> m_cancelled{false};
    int m_errorCode = 0;

private:
    std::function<void()> m_finished;
    std::atomic<Outcome> m_outcome{Outcome::Running};
    std::thread m_thread;
};
