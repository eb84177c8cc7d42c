#include "CaptureSearch.h"

#include "CaptureBlockReader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string.h> // memmem, a GNU extension
#include <utility>
#include <vector>

namespace {

// Bytes read at a time: large enough that the disk streams, small enough
// to stay in the caches while the block is searched.
constexpr qint64 kBlock = 4 * 1024 * 1024;
// Records read at a time (24 bytes each on disk).
constexpr qint64 kRecordBatch = 16 * 1024;
// The first window previous() looks at before where it starts.
constexpr qint64 kFirstWindow = 16 * 1024 * 1024;
// Progress is told at most once in this many bytes.
constexpr qint64 kReportStep = 16 * 1024 * 1024;
// Pieces below this are searched with a searcher built once per search;
// larger ones with memmem, whose time stays linear however repetitive the
// bytes, and whose set-up is paid once a piece.
constexpr qint64 kSmallPiece = 4096;
constexpr qint64 kNowhere = std::numeric_limits<qint64>::max();

// Adds [begin, end) to runs in order, joining it to the last one it follows on from.
void extend(std::vector<CaptureRange> &runs, qint64 begin, qint64 end)
{
    if (begin == end)
        return;
    if (!runs.empty() && runs.back().end == begin)
        runs.back().end = end;
    else
        runs.push_back({begin, end});
}

} // namespace

// What a stream's next record may complete: its last bytes, one fewer than
// the pattern, and where each lies in the capture.
struct CaptureSearch::Stream
{
    std::vector<char> tail;
    std::vector<qint64> offsets;
    bool followed = false;
};

CaptureSearch::CaptureSearch(CaptureSnapshot snapshot, QByteArray pattern, Filter filter, const std::atomic<bool> &stop,
                             Progress progress)
    : m_snapshot(std::move(snapshot)), m_pattern(std::move(pattern)), m_filter(std::move(filter)), m_stop(stop),
      m_progress(std::move(progress)), m_firstWindow(kFirstWindow)
{
}

CaptureSearch::Result CaptureSearch::next(qint64 from)
{
    Result result;
    const qint64 size = m_snapshot.size();
    from = std::clamp<qint64>(from, 0, size);
    m_done = 0;
    m_total = size;
    if (!scan(from, kNowhere, Want::First, result.match) && !m_stop && !m_failed) {
        m_done = size - from;
        // Nothing begins at or after from: the first match of all begins before it.
        result.wrapped = scan(0, from, Want::First, result.match);
    }
    result.stopped = m_stop;
    result.failed = m_failed;
    return result;
}

CaptureSearch::Result CaptureSearch::previous(qint64 before)
{
    Result result;
    const qint64 size = m_snapshot.size();
    before = std::clamp<qint64>(before, 0, size);
    m_done = 0;
    m_total = size;
    qint64 window = m_firstWindow;
    // Back from before to the start, then back from the end to before.
    for (const auto &[start, stop] : {std::pair(before, qint64(0)), std::pair(size, before)}) {
        for (qint64 hi = start; hi > stop && !m_stop && !m_failed; window *= 2) {
            const qint64 lo = std::max(stop, hi - window);
            if (scan(lo, hi, Want::Last, result.match)) {
                result.wrapped = start != before;
                return result;
            }
            m_done += hi - lo;
            hi = lo;
        }
    }
    result.stopped = m_stop;
    result.failed = m_failed;
    return result;
}

void CaptureSearch::report(qint64 at)
{
    if (!m_progress || at - m_lastReport < kReportStep)
        return;
    m_lastReport = at;
    m_progress(m_total > 0 ? std::min(1.0, double(m_done + at) / double(m_total)) : 1.0);
}

bool CaptureSearch::scan(qint64 lo, qint64 hi, Want want, CaptureMatch &found)
{
    // Nothing to find: a stream's tail would keep one byte fewer than none.
    if (m_pattern.isEmpty())
        return false;
    const qint64 length = m_pattern.size();
    const char *pattern = m_pattern.constData();
    const size_t keep = size_t(length - 1);
    // A log of small chunks asks for a search every few dozen bytes, where
    // memmem would build its tables each time.
    const std::boyer_moore_horspool_searcher searcher(pattern, pattern + length);
    // Matches that begin at or past the limit are of no use: for First it
    // falls to the best begin found so far.
    qint64 limit = hi;
    CaptureMatch best;
    const auto better = [&](qint64 begin) {
        return begin >= lo && begin < limit && (want == Want::First || begin > best.begin);
    };
    const auto take = [&](CaptureMatch match) {
        if (want == Want::First)
            limit = match.begin;
        best = std::move(match);
    };

    // A stream's next bytes: matches that begin in its tail and end in
    // them, then (unless only the tail matters) matches within them.
    const auto feed = [&](Stream &stream, const char *data, qint64 size, qint64 at, bool tailOnly) {
        const size_t held = stream.tail.size();
        const size_t taken = size_t(std::min<qint64>(size, qint64(keep)));
        for (size_t p = 0; p < held; ++p) {
            const size_t inTail = held - p;
            if (stream.tail[p] != pattern[0] || size_t(length) - inTail > taken
                || std::memcmp(stream.tail.data() + p, pattern, inTail) != 0
                || std::memcmp(data, pattern + inTail, size_t(length) - inTail) != 0 || !better(stream.offsets[p]))
                continue;
            // The tail's bytes lie in earlier records: a piece for each run of them.
            CaptureMatch match{stream.offsets[p], at + length - qint64(inTail), {}};
            for (size_t i = p; i < held; ++i)
                extend(match.pieces, stream.offsets[i], stream.offsets[i] + 1);
            extend(match.pieces, at, match.end);
            take(std::move(match));
        }
        for (const char *from = data, *end = data + size; !tailOnly;) {
            const char *hit = size < kSmallPiece
                ? searcher(from, end).first
                : static_cast<const char *>(::memmem(from, size_t(end - from), pattern, size_t(length)));
            if (!hit || hit == end)
                break;
            const qint64 begin = at + (hit - data);
            if (begin >= limit)
                break;
            // Its one piece is added once the scan is over: a scan for the
            // last match may take many on its way.
            if (better(begin))
                take({begin, begin + length, {}});
            if (want == Want::First)
                break;
            from = hit + 1;
        }
        if (keep == 0)
            return;
        if (size_t(size) >= keep) {
            stream.tail.assign(data + size - qint64(keep), data + size);
            stream.offsets.resize(keep);
            for (size_t i = 0; i < keep; ++i)
                stream.offsets[i] = at + size - qint64(keep) + qint64(i);
            return;
        }
        stream.tail.insert(stream.tail.end(), data, data + size);
        for (qint64 i = 0; i < size; ++i)
            stream.offsets.push_back(at + i);
        const size_t extra = stream.tail.size() > keep ? stream.tail.size() - keep : 0;
        stream.tail.erase(stream.tail.begin(), stream.tail.begin() + qint64(extra));
        stream.offsets.erase(stream.offsets.begin(), stream.offsets.begin() + qint64(extra));
    };
    // Whether the stream's tail may still begin a match before the limit.
    const auto open = [&](const Stream &stream) {
        const size_t held = stream.tail.size();
        for (size_t p = 0; p < held && stream.offsets[p] < limit; ++p) {
            if (std::memcmp(stream.tail.data() + p, pattern, held - p) == 0)
                return true;
        }
        return false;
    };

    // By source and direction: connections are numbered densely from 1.
    std::vector<Stream> streams;
    const auto streamOf = [](const Capture::Record &record) {
        return size_t(record.source) * 2 + (record.kind == Capture::Kind::Sent ? 1 : 0);
    };
    qint64 followed = 0;
    // Past the limit only the streams open there are followed, and only
    // as far as their tails reach; the rest are dropped whenever the limit
    // is passed or falls.
    qint64 droppedAt = kNowhere;
    const auto dropClosed = [&] {
        if (droppedAt == limit)
            return;
        droppedAt = limit;
        for (Stream &stream : streams) {
            if (stream.followed && !open(stream)) {
                stream = Stream();
                --followed;
            }
        }
    };
    CaptureBlockReader reader(m_snapshot, kBlock);
    std::vector<Capture::Record> records;
    m_lastReport = 0;
    for (qint64 index = m_snapshot.recordAtOffset(lo); index < m_snapshot.recordCount();) {
        records.resize(size_t(std::min(kRecordBatch, m_snapshot.recordCount() - index)));
        if (!m_snapshot.readRecords(index, records)) {
            m_failed = true;
            return false;
        }
        index += qint64(records.size());
        for (const Capture::Record &record : records) {
            if (m_stop.load(std::memory_order_relaxed))
                return false;
            if (record.size == 0 || !m_filter(record))
                continue;
            const bool traffic = Capture::isTraffic(record.kind);
            const size_t streamIndex = streamOf(record);
            if (record.offset >= limit) {
                dropClosed();
                if (followed == 0)
                    break;
                if (!traffic || streamIndex >= streams.size() || !streams[streamIndex].followed)
                    continue;
                Stream &stream = streams[streamIndex];
                const qint64 size = std::min<qint64>(record.size, qint64(keep));
                const char *data = reader.bytes(record.offset, size);
                if (!data) {
                    m_failed = true;
                    return false;
                }
                feed(stream, data, size, record.offset, true);
                if (!open(stream)) {
                    stream = Stream();
                    --followed;
                }
                continue;
            }
            Stream note;
            if (traffic && streamIndex >= streams.size())
                streams.resize(streamIndex + 1);
            Stream &stream = traffic ? streams[streamIndex] : note;
            if (traffic && !stream.followed) {
                stream.followed = true;
                ++followed;
            }
            const qint64 end = record.offset + record.size;
            for (qint64 at = std::max(record.offset, lo); at < end;) {
                const qint64 size = std::min(kBlock, end - at);
                const char *data = reader.bytes(at, size);
                if (!data) {
                    m_failed = true;
                    return false;
                }
                feed(stream, data, size, at, false);
                at += size;
                report(at - lo);
            }
        }
        if (droppedAt != kNowhere && followed == 0)
            break;
    }
    if (!best.isValid())
        return false;
    if (best.pieces.empty())
        best.pieces.push_back({best.begin, best.end});
    found = std::move(best);
    return true;
}
