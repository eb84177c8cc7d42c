#pragma once

#include "CaptureSnapshot.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <vector>

// A run of a capture's bytes: the offsets of its first and of one past its last.
struct CaptureRange
{
    qint64 begin = 0;
    qint64 end = 0;

    friend bool operator==(const CaptureRange &a, const CaptureRange &b)
    {
        return a.begin == b.begin && a.end == b.end;
    }
};

// Where a byte sequence was found in a capture: the offsets of its first
// byte and of one past its last. Its bytes may lie in several records,
// with other streams' records between them: pieces holds the runs its
// bytes make, in order (one when nothing lies between).
struct CaptureMatch
{
    qint64 begin = -1;
    qint64 end = -1;
    std::vector<CaptureRange> pieces;

    bool isValid() const { return begin >= 0; }
};

// Finds a byte sequence in a capture snapshot, reading it front to back in
// large blocks, so a search of many gigabytes holds only a block in memory
// and runs at the speed of the disk. Meant for a thread of its own.
//
// The received records of one source make one stream, as they came off
// its connection, and its sent records another, as they went on to it: a
// match may run from one of a stream's records into the next, even with
// other records between them, but never from one stream into another,
// neither across sources nor from sent into received bytes. Every other
// record (a note a view writes) is a stream of its own.
//
// An empty pattern matches nothing. Matches are ordered by where they begin. A search costs time in
// proportion to the bytes between its start and the match, a whole pass
// when there is none; each step back of previous() looks at a window twice
// as large as the one before.
class CaptureSearch final
{
public:
    // Which records are searched; the rest are skipped unread.
    using Filter = std::function<bool(const Capture::Record &)>;
    // Called now and then with the share of the search done, 0 to 1.
    using Progress = std::function<void(double)>;

    struct Result
    {
        CaptureMatch match;
        // The match lies on the far side of the end (or start) it wrapped around.
        bool wrapped = false;
        bool stopped = false;
        // The capture's files could not be read.
        bool failed = false;
    };

    CaptureSearch(CaptureSnapshot snapshot, QByteArray pattern, Filter filter, const std::atomic<bool> &stop,
                  Progress progress = {});

    // The match that begins first at or after from, or else the first of all.
    Result next(qint64 from);
    // The match that begins last before before, or else the last of all.
    Result previous(qint64 before);

    // For tests: the first window previous() looks at (16 MiB).
    void setFirstWindow(qint64 bytes) { m_firstWindow = bytes; }

private:
    struct Stream;
    enum class Want {
        First,
        Last
    };

    // The match that begins first (or last) in [lo, hi).
    bool scan(qint64 lo, qint64 hi, Want want, CaptureMatch &found);
    void report(qint64 at);

    CaptureSnapshot m_snapshot;
    QByteArray m_pattern;
    Filter m_filter;
    const std::atomic<bool> &m_stop;
    Progress m_progress;
    bool m_failed = false;
    qint64 m_firstWindow;
    // Bytes scanned by earlier passes of this search, and the bytes it may scan in all.
    qint64 m_done = 0;
    qint64 m_total = 0;
    qint64 m_lastReport = 0;
};
