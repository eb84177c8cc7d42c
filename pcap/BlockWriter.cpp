#include "BlockWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

BlockWriter::BlockWriter(int fd, qint64 blockSize, const LogSaveFaults &faults, const std::atomic<bool> &cancelled)
    : m_fd(fd), m_blockSize(blockSize), m_faults(faults), m_cancelled(cancelled)
{
    // A block runs past its size by what is appended last: a packet.
    constexpr qint64 kRoomPast = 256 * 1024;
    m_filling.reserve(size_t(blockSize + kRoomPast));
    m_writing.reserve(size_t(blockSize + kRoomPast));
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
    return m_errorCode;
}

void BlockWriter::waitUntilIdle(std::unique_lock<std::mutex> &lock)
{
    m_wake.wait(lock, [this] { return !m_busy; });
}

void BlockWriter::run()
{
    pthread_setname_np(pthread_self(), "block-writer");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_busy || m_ending; });
        if (!m_busy)
            return;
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
    if (cancelled())
        return false;
    if (m_faults.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.delayMs));
    const qint64 started = m_written;
    while (size > 0) {
        qint64 allowed = size;
        if (m_faults.failWith != 0) {
            allowed = std::min(size, m_faults.failAfter - m_written);
            if (allowed <= 0) {
                const std::unique_lock lock(m_mutex);
                m_errorCode = m_faults.failWith;
                return false;
            }
        }
        const ssize_t done = ::write(m_fd, data, size_t(allowed));
        if (done < 0) {
            const int code = errno;
            if (code == EINTR)
                continue;
            const std::unique_lock lock(m_mutex);
            m_errorCode = code;
            return false;
        }
        data += done;
        size -= done;
        m_written += done;
    }
    ::sync_file_range(m_fd, started, m_written - started, SYNC_FILE_RANGE_WRITE);
    return true;
}
