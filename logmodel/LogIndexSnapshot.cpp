/*
 * Copies a document's line index into a snapshot and reads ranges of lines back from it. The copy
 * holds the line counts, the tail kept in memory and, when lines have gone to the index file, a
 * descriptor opened for it, so readLines() needs nothing of the document.
 */
#include "LogIndexSnapshot.h"

#include "LogDocument.h"

#include <algorithm>

LogIndexSnapshot LogDocument::indexSnapshot() const
{
    LogIndexSnapshot snapshot;
    if (m_lineCount == 0)
        return snapshot;
    snapshot.m_fileLines = m_fileLines;
    snapshot.m_tail = m_tail;
    snapshot.m_lineCount = m_lineCount;
    if (m_fileLines == 0)
        return snapshot;
    if (!m_index.isOpen())
        return {};
    snapshot.m_index = openForReading(m_index.path());
    if (!snapshot.m_index)
        return {};
    return snapshot;
}

// With 100 lines in the file, first = 98 and five entries wanted, fromFile is 2: out[2..4] come
// from m_tail[0..2], then out[0..1] from the file.
bool LogIndexSnapshot::readLines(qint64 first, std::vector<LogLineEntry> &out) const
{
    const qint64 count = qint64(out.size());
    if (first < 0 || first + count > m_lineCount)
        return false;
    // Lines past the file come from the copied tail.
    const qint64 fromFile = std::clamp<qint64>(m_fileLines - first, 0, count);
    // Only when some are: the offsets into the tail are negative otherwise.
    if (fromFile < count)
        std::copy(m_tail.begin() + std::ptrdiff_t(first + fromFile - m_fileLines),
                  m_tail.begin() + std::ptrdiff_t(first + count - m_fileLines), out.begin() + std::ptrdiff_t(fromFile));
    if (fromFile == 0)
        return true;
    if (!m_index)
        return false;
    return readAt(*m_index, first * qint64(sizeof(LogLineEntry)), fromFile * qint64(sizeof(LogLineEntry)),
                  reinterpret_cast<char *>(out.data()));
}
