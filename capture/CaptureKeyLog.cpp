/*
 * Walks the snapshot's records in batches and gathers the bytes of the key-log ones in one reused
 * string, which goes to the callback whenever the next line would overfill it.
 */
#include "CaptureKeyLog.h"

#include <algorithm>
#include <vector>

namespace {

constexpr qint64 kRecordsAtOnce = 16 * 1024;

} // namespace

bool ReadCaptureKeyLog(const CaptureSnapshot &snapshot, qint64 pieceSize,
                       const std::function<bool(const std::string &lines)> &take)
{
    if (snapshot.keyLogLineCount() == 0)
        return true;
    std::string lines;
    std::vector<Capture::Record> records;
    // The step is the size the body just gave records, so a short last batch ends the loop exactly
    // at recordCount().
    for (qint64 first = 0; first < snapshot.recordCount(); first += qint64(records.size())) {
        records.resize(size_t(std::min(kRecordsAtOnce, snapshot.recordCount() - first)));
        if (!snapshot.readRecords(first, records))
            return false;
        for (const Capture::Record &record : records) {
            if (record.kind != Capture::Kind::KeyLog)
                continue;
            // The 1 is the line break: with pieceSize 100 and 60 bytes held, a 39-byte record
            // still fits, while a 40-byte one sends the 60 first. An empty buffer accepts a line
            // of any length.
            if (!lines.empty() && qint64(lines.size()) + record.size + 1 > pieceSize) {
                if (!take(lines))
                    return false;
                lines.clear();
            }
            const size_t at = lines.size();
            lines.resize(at + size_t(record.size));
            if (!snapshot.readBytes(record.offset, record.size, lines.data() + at))
                return false;
            lines.push_back('\n');
        }
    }
    // The loop sends a piece only when another line follows, so the last one is still held here.
    return lines.empty() || take(lines);
}
