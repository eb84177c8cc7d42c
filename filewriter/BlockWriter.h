#pragma once

#include "BlockSink.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Writes a file a block at a time on a thread of its own while the caller
// fills the next block, so that making the bytes and writing them overlap;
// two blocks in memory at most. The disk is started on each block as soon
// as it is written (sync_file_range), rather than on all of them at the
// final fdatasync. Every write is checked for a cancel and goes through the
// faults a test set (BlockSink).
class BlockWriter final
{
public:
    BlockWriter(int fd, qint64 blockSize, const WriteFaults &faults, const std::atomic<bool> &cancelled);
    // Waits for the block being written; what was not handed over is dropped.
    ~BlockWriter();
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    // The block being filled.
    std::string &buffer() { return m_filling; }
    // Hands the block over once it is full; false once a write has failed
    // or the job is cancelled.
    bool maybeFlush() { return qint64(m_filling.size()) < m_blockSize || flush(); }
    bool flush();
    // Hands the rest over and waits until everything is written.
    bool finish();

    bool cancelled() const { return m_sink.cancelled(); }
    // Why a write failed; waits for the block being written.
    int errorCode() const;

private:
    void run();
    bool write(const char *data, qint64 size);
    // With m_mutex held: until the block handed over is written.
    void waitUntilIdle(std::unique_lock<std::mutex> &lock) const;

    const int m_fd;
    const qint64 m_blockSize;
    std::string m_filling;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    // Owned by the writing thread while m_busy.
    std::string m_writing;
    BlockSink m_sink;
    bool m_busy = false;
    bool m_failed = false;
    bool m_ending = false;
    std::thread m_thread;
};
