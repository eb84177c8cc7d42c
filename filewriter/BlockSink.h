#pragma once

#include "WriteFaults.h"

#include <QByteArray>

#include <atomic>

// Where a job's blocks end up: a file, each block written whole through
// short writes and EINTR, or text kept in memory up to a limit. Every
// write is first checked for a cancel and goes through the faults a test
// set, so that a full disk fails in the same place on every path.
class BlockSink final
{
public:
    BlockSink(int fd, const WriteFaults &faults, const std::atomic<bool> &cancelled);
    BlockSink(QByteArray &text, qint64 limit, const WriteFaults &faults, const std::atomic<bool> &cancelled);
    BlockSink(const BlockSink &) = delete;
    BlockSink &operator=(const BlockSink &) = delete;

    // False once cancelled, once a write failed or the text passed its limit.
    bool write(const char *data, qint64 size);

    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    // Bytes written so far.
    qint64 written() const { return m_written; }
    // The errno code of the write that failed, 0 for none.
    int errorCode() const { return m_errorCode; }
    // Whether the text in memory would have passed its limit.
    bool tooLarge() const { return m_tooLarge; }

private:
    bool writeFile(const char *data, qint64 size);

    const int m_fd = -1;
    QByteArray *const m_text = nullptr;
    const qint64 m_limit = 0;
    const WriteFaults &m_faults;
    const std::atomic<bool> &m_cancelled;
    qint64 m_written = 0;
    int m_errorCode = 0;
    bool m_tooLarge = false;
};
