#pragma once

#include "FileJob.h"
#include "LogSaveRequest.h"
#include "WriteFaults.h"

#include <QString>

#include <functional>

class RotatingFile;

// Saved: also the text kept in memory; TooLarge: it passed its limit;
// Empty: there was nothing to write, and no file was made.
enum class LogSaveOutcome {
    Running,
    Saved,
    Cancelled,
    OpenFailed,
    WriteFailed,
    ReadFailed,
    TooLarge,
    Empty
};

// Writes a request to its file on a thread of its own, reading the
// capture's files in large blocks (never the whole log into memory) and
// writing in large blocks. The file appears under its name only once it
// is complete (QSaveFile): a cancelled or failed save leaves nothing
// behind and an existing file as it was. Text kept in memory stops as
// soon as it passes its limit: memory never holds more.
class LogSaveJob final : public FileJob<LogSaveOutcome>
{
public:
    using Outcome = LogSaveOutcome;

    // finished runs on the job's thread when it ends, however it ends.
    LogSaveJob(LogSaveRequest request, WriteFaults faults, std::function<void()> finished);
    // Appends the request to file, opened (or moved aside at its size)
    // first: the lines, each ending in "\n", or the bytes. OpenFailed
    // also when the file has been removed since the last append.
    LogSaveJob(LogSaveRequest request, RotatingFile &file, WriteFaults faults, std::function<void()> finished);
    // Cancels and waits for the thread, which stops within a block.
    ~LogSaveJob();

    const QString &path() const { return m_request.path; }
    // The text kept in memory, as UTF-8, once finished has run with Saved.
    QByteArray takeText() { return std::move(m_text); }

private:
    class Output;
    class Input;

    Outcome writeFile();
    Outcome keepText();
    Outcome appendTo(RotatingFile &file);
    bool writeShown(Output &out, Input &in);
    bool writeRaw(Output &out, Input &in);

    LogSaveRequest m_request;
    WriteFaults m_faults;
    QByteArray m_text;
};
