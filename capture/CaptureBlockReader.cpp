/*
 * A miss refills the block from the requested offset on, so later pieces just ahead of it are
 * already in memory.
 */
#include "CaptureBlockReader.h"

#include <algorithm>

const char *CaptureBlockReader::bytes(qint64 offset, qint64 size)
{
    if (offset >= m_start && offset + size <= m_start + qint64(m_block.size()))
        return m_block.data() + (offset - m_start);
    const qint64 length = std::max(size, std::min(m_blockSize, m_snapshot.size() - offset));
    m_block.resize(size_t(length));
    if (!m_snapshot.readBytes(offset, length, m_block.data())) {
        // Emptied so that no later call is served from a half-filled block.
        m_block.clear();
        return nullptr;
    }
    m_start = offset;
    return m_block.data();
}
