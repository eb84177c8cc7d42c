/*
 * Exports a snapshot's key log on the job's own thread: the constructor starts it, writeFile()
 * passes the lines through a block buffer into the file, and the destructor joins the thread
 * before the members it reads are gone.
 */
#include "KeyLogSaveJob.h"

#include "BlockWriter.h"
#include "CaptureKeyLog.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr qint64 kBlock = 1024 * 1024;

} // namespace

KeyLogSaveJob::KeyLogSaveJob(QString path, CaptureSnapshot capture, WriteFaults faults, std::function<void()> finished)
    : FileJob(std::move(finished)), m_path(std::move(path)), m_capture(std::move(capture)), m_faults(faults)
{
    // In lines, not bytes, to match the line breaks added to m_done; set before start(), as the
    // thread may run at once.
    m_total = m_capture.keyLogLineCount();
    start("keylog-save", [this] { return writeFile(); });
}

KeyLogSaveJob::~KeyLogSaveJob()
{
    stop();
}

KeyLogSaveJob::Outcome KeyLogSaveJob::writeFile()
{
    return writeCompleteFile(m_path, Outcome::Exported, [this](int fd, int &errorCode) {
        // The secrets decrypt every connection they name: for the user's
        // eyes alone, as a private key's file is.
        if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            errorCode = errno;
            return false;
        }
        BlockWriter out(fd, kBlock, m_faults, m_cancelled);
        const bool read = ReadCaptureKeyLog(m_capture, kBlock, [this, &out](const std::string &lines) {
            out.buffer() += lines;
            m_done.fetch_add(std::count(lines.begin(), lines.end(), '\n'), std::memory_order_relaxed);
            return out.maybeFlush();
        });
        const bool ok = read && out.finish();
        // Taken after finish(), which can itself fail; a read that stopped early skips finish().
        errorCode = out.errorCode();
        return ok;
    });
}
