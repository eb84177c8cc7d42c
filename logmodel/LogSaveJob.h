#pragma once

#include "LogSaveRequest.h"

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// Faults a test can set: a disk that fails every write past a number of
// bytes with an errno code, or that takes this long for every write.
struct LogSaveFaults
{
    int failWith = 0;
    qint64 failAfter = 0;
    int delayMs = 0;
};

// Writes a request to its file on a thread of its own, reading the
// capture's files in large blocks (never the whole log into memory) and
// writing in large blocks. The file appears under its name only once it
// is complete (QSaveFile): a cancelled or failed save leaves nothing
// behind and an existing file as it was. Text kept in memory stops as
// soon as it passes its limit: memory never holds more.
class LogSaveJob final
{
public:
    // Saved: also the text kept in memory; TooLarge: it passed its limit.
    enum class Outcome {
        Running,
        Saved,
        Cancelled,
        OpenFailed,
        WriteFailed,
        ReadFailed,
        TooLarge
    };

    // finished runs on the job's thread when it ends, however it ends.
    LogSaveJob(LogSaveRequest request, LogSaveFaults faults, std::function<void()> finished);
    // Cancels and waits for the thread, which stops within a block.
    ~LogSaveJob();
    LogSaveJob(const LogSaveJob &) = delete;
    LogSaveJob &operator=(const LogSaveJob &) = delete;

    void cancel() { m_cancelled.store(true); }
    // Progress, in bytes of the capture.
    qint64 done() const { return m_done.load(std::memory_order_relaxed); }
    qint64 total() const { return m_total; }
    // Once finished has run.
    Outcome outcome() const { return m_outcome.load(); }
    int errorCode() const { return m_errorCode; }
    const QString &path() const { return m_request.path; }
    // The text kept in memory, as UTF-8, once finished has run with Saved.
    QByteArray takeText() { return std::move(m_text); }

private:
    class Output;
    class Input;

    void run();
    Outcome writeFile();
    Outcome keepText();
    bool writeShown(Output &out, Input &in);
    bool writeRaw(Output &out, Input &in);

    LogSaveRequest m_request;
    LogSaveFaults m_faults;
    std::function<void()> m_finished;
    qint64 m_total = 0;
    std::atomic<qint64> m_done{0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<Outcome> m_outcome{Outcome::Running};
    int m_errorCode = 0;
    QByteArray m_text;
    std::thread m_thread;
};
