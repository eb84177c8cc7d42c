/*
 * Passes blocks from the caller to one writing thread by swapping two strings under m_mutex.
 * flush() waits for m_busy to clear, swaps and sets it again; run() writes the block and clears
 * it, and one condition variable wakes both sides. A failed write is therefore told by a later
 * flush() or by finish(), and m_failed, once set, stays set.
 */
#include "BlockWriter.h"

#include <fcntl.h>
#include <pthread.h>

BlockWriter::BlockWriter(int fd, qint64 blockSize, const WriteFaults &faults, const std::atomic<bool> &cancelled)
    : m_fd(fd), m_blockSize(blockSize), m_sink(fd, faults, cancelled)
{
    // A block runs past its size by what is appended last: a packet.
    constexpr qint64 kRoomPast = 256 * 1024;
    m_filling.reserve(size_t(blockSize + kRoomPast));
    m_writing.reserve(size_t(blockSize + kRoomPast));
    // Started last, since run() uses the buffers, the flags and the sink from its own thread.
    m_thread = std::thread([this] { run(); });
}

BlockWriter::~BlockWriter()
{
    {
        std::unique_lock lock(m_mutex);
        m_ending = true;
        m_wake.notify_all();
    }
    m_thread.join();
}

bool BlockWriter::flush()
{
    std::unique_lock lock(m_mutex);
    waitUntilIdle(lock);
    if (m_failed || cancelled()) {
        // Emptied on failure too, so that a caller who keeps appending does not pile up bytes that
        // will not be written.
        m_filling.clear();
        return false;
    }
    // Each buffer keeps its memory for the blocks after.
    m_writing.swap(m_filling);
    m_filling.clear();
    m_busy = true;
    m_wake.notify_all();
    return true;
}

bool BlockWriter::finish()
{
    if (!flush())
        return false;
    std::unique_lock lock(m_mutex);
    waitUntilIdle(lock);
    return !m_failed;
}

int BlockWriter::errorCode() const
{
    std::unique_lock lock(m_mutex);
    waitUntilIdle(lock);
    return m_sink.errorCode();
}

void BlockWriter::waitUntilIdle(std::unique_lock<std::mutex> &lock) const
{
    m_wake.wait(lock, [this] { return !m_busy; });
}

void BlockWriter::run()
{
    pthread_setname_np(pthread_self(), "block-writer");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_busy || m_ending; });
        // m_busy is looked at before m_ending counts, so a block already handed over is still
        // written when the destructor ends the thread.
        if (!m_busy)
            return;
        // Written without the lock, so that callers do not block on the mutex during the disk
        // write; m_busy alone keeps flush() from swapping m_writing meanwhile.
        lock.unlock();
        const bool ok = write(m_writing.data(), qint64(m_writing.size()));
        m_writing.clear();
        lock.lock();
        m_failed = m_failed || !ok;
        m_busy = false;
        m_wake.notify_all();
    }
}

bool BlockWriter::write(const char *data, qint64 size)
{
    // sync_file_range takes offsets in the file, and the sink's count serves as one, which
    // requires a descriptor that started at offset 0.
    const qint64 started = m_sink.written();
    if (!m_sink.write(data, size))
        return false;
    ::sync_file_range(m_fd, started, m_sink.written() - started, SYNC_FILE_RANGE_WRITE);
    return true;
}
