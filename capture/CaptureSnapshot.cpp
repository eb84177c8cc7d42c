/*
 * Reads records and bytes whose earlier part lies in a file and whose later part is still in
 * memory. Each read works out where that boundary falls, takes the front from the file and the
 * remainder from memory. The search by offset goes through the same record read.
 */
#include "CaptureSnapshot.h"

#include "ReadAt.h"
#include "RecordEntry.h"

#include <algorithm>

bool CaptureSnapshot::readRecords(qint64 first, std::vector<Capture::Record> &out) const
{
    const qint64 count = qint64(out.size());
    if (first < 0 || first + count > m_recordCount)
        return false;
    // With m_fileRecords 100, first 95 and count 10, five records come from the file and five from
    // m_memoryRecords, starting at its index 0.
    const qint64 fromFile = std::clamp<qint64>(m_fileRecords - first, 0, count);
    if (fromFile > 0) {
        if (!m_records)
            return false;
        std::vector<RecordEntry> entries(static_cast<size_t>(fromFile));
        if (!readAt(*m_records, first * qint64(sizeof(RecordEntry)), fromFile * qint64(sizeof(RecordEntry)),
                    reinterpret_cast<char *>(entries.data())))
            return false;
        std::transform(entries.begin(), entries.end(), out.begin(), &Capture::recordOf);
    }
    for (qint64 i = fromFile; i < count; ++i)
        out[size_t(i)] = m_memoryRecords[size_t(first + i - m_fileRecords)];
    return true;
}

bool CaptureSnapshot::readBytes(qint64 offset, qint64 size, char *out) const
{
    if (offset < 0 || size < 0 || offset + size > m_size)
        return false;
    const qint64 fromFile = std::clamp<qint64>(m_written - offset, 0, size);
    if (fromFile > 0 && !(m_data && readAt(*m_data, offset, fromFile, out)))
        return false;
    offset += fromFile;
    size -= fromFile;
    out += fromFile;
    if (size == 0)
        return true;
    // The chunk holding offset is the last that begins at or before it: one back from the first
    // that begins after it.
    auto it = std::upper_bound(m_pending.begin(), m_pending.end(), offset,
                               [](qint64 at, const Pending &pending) { return at < pending.offset; });
    if (it == m_pending.begin())
        return false;
    for (--it; size > 0; ++it) {
        if (it == m_pending.end())
            return false;
        const qint64 from = offset - it->offset;
        const qint64 n = std::min(size, qint64(it->bytes.size()) - from);
        std::copy_n(it->bytes.constData() + from, n, out);
        offset += n;
        size -= n;
        out += n;
    }
    return true;
}

// Binary search for the first record that ends past offset, relying on records lying in offset
// order. An offset past them all gives m_recordCount, and so does a failed read.
qint64 CaptureSnapshot::recordAtOffset(qint64 offset) const
{
    std::vector<Capture::Record> one(1);
    qint64 low = 0;
    qint64 high = m_recordCount;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (!readRecords(middle, one))
            return m_recordCount;
        if (one[0].offset + one[0].size <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
