/*
 * Takes each block through the same steps: a check for a cancel, the set delay, then the
 * descriptor or the text in memory. m_written counts the bytes that got through on either path and
 * is also what a set fault is measured against. A refused block leaves its reason in m_errorCode
 * or m_tooLarge; a cancel sets neither.
 */
#include "BlockSink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

BlockSink::BlockSink(int fd, const WriteFaults &faults, const std::atomic<bool> &cancelled)
    : m_fd(fd), m_faults(faults), m_cancelled(cancelled)
{
}

BlockSink::BlockSink(QByteArray &text, qint64 limit, const WriteFaults &faults, const std::atomic<bool> &cancelled)
    : m_text(&text), m_limit(limit), m_faults(faults), m_cancelled(cancelled)
{
}

bool BlockSink::write(const char *data, qint64 size)
{
    if (cancelled())
        return false;
    if (m_faults.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.delayMs));
    if (!m_text)
        return writeFile(data, size);
    // A block is taken whole or not at all: with a limit of 10 and 8 bytes held, 3 more are
    // refused and the 8 stay.
    if (m_text->size() + size > m_limit) {
        m_tooLarge = true;
        return false;
    }
    m_text->append(data, size);
    m_written += size;
    return true;
}

bool BlockSink::writeFile(const char *data, qint64 size)
{
    while (size > 0) {
        qint64 allowed = size;
        if (m_faults.failWith != 0) {
            // With failAfter 100 and 90 bytes written, a block of 30 gets 10 through; the next
            // turn is left with 0 allowed and fails.
            allowed = std::min(size, m_faults.failAfter - m_written);
            if (allowed <= 0) {
                m_errorCode = m_faults.failWith;
                return false;
            }
        }
        const ssize_t done = ::write(m_fd, data, size_t(allowed));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            m_errorCode = errno;
            return false;
        }
        data += done;
        size -= done;
        m_written += done;
    }
    return true;
}
