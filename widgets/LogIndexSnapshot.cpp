/*
 * Gives readers the line index as it stood at one moment, from the index file through a descriptor
 * of its own. indexSnapshot opens the file and notes the line count, and readLines fetches entries
 * within that count; if the file cannot be opened, the snapshot stays empty and reads fail.
 */
#include "LogIndexSnapshot.h"

#include "LogDocument.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

LogIndexSnapshot LogDocument::indexSnapshot() const
{
    LogIndexSnapshot snapshot;
    if (!m_index.isOpen() || m_lineCount == 0)
        return snapshot;
    const int fd = ::open(QFile::encodeName(m_index.path()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return snapshot;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Copies of a snapshot share the descriptor, and the last one to go closes it.
    snapshot.m_index = std::shared_ptr<const int>(new int(fd), [](const int *owned) {
        ::close(*owned);
        delete owned;
    });
    snapshot.m_lineCount = m_lineCount;
    return snapshot;
}

bool LogIndexSnapshot::readLines(qint64 first, std::vector<LogLineEntry> &out) const
{
    const qint64 count = qint64(out.size());
    if (first < 0 || first + count > m_lineCount || !m_index)
        return false;
    auto *into = reinterpret_cast<char *>(out.data());
    qint64 offset = first * qint64(sizeof(LogLineEntry));
    qint64 left = count * qint64(sizeof(LogLineEntry));
    // pread may return less than asked, so the loop goes on from there; it leaves the file
    // position alone, so copies do not disturb each other.
    while (left > 0) {
        const ssize_t got = ::pread(*m_index, into, size_t(left), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        offset += got;
        left -= got;
    }
    return true;
}
