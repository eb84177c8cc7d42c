#pragma once

#include "CompleteFile.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <optional>
#include <pthread.h>
#include <thread>

// What a job that writes a file on a thread of its own shares with the
// others (a log save or copy, a pcapng export): its thread, its cancel,
// its progress, its outcome and the errno code of a failure. Outcome is
// the job's own enum, whose Running is the outcome until the work ends,
// with Cancelled, OpenFailed, WriteFailed and ReadFailed among its others.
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

    // Writes path with write (WriteCompleteFile) and keeps the errno code
    // of a failure; written is the job's outcome when all went well, and
    // empty, where given, when all went well but nothing was written (then
    // no file is made).
    Outcome writeCompleteFile(const QString &path, Outcome written, const WriteContent &write,
                              std::optional<Outcome> empty = std::nullopt)
    {
        const FileWriteResult result =
            WriteCompleteFile(path, m_cancelled, write, empty ? EmptyFile::Refused : EmptyFile::Wanted);
        m_errorCode = result.errorCode;
        switch (result.outcome) {
        case FileWriteResult::Outcome::Written:
            break;
        case FileWriteResult::Outcome::Cancelled:
            return Outcome::Cancelled;
        case FileWriteResult::Outcome::OpenFailed:
            return Outcome::OpenFailed;
        case FileWriteResult::Outcome::WriteFailed:
            return Outcome::WriteFailed;
        case FileWriteResult::Outcome::ReadFailed:
            return Outcome::ReadFailed;
        case FileWriteResult::Outcome::Empty:
            return *empty;
        }
        return written;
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
