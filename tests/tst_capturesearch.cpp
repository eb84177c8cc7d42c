/*
 * Checks forward and backward searches of a capture against a plain model built beside it. Random
 * chunks are appended to the capture and, at the same time, copied into one byte string per stream
 * with each byte's offset in the capture. Searching those strings gives the expected matches,
 * which next() and previous() must reproduce from every offset. A second test runs an empty
 * pattern, which must find nothing and yet not count as a failure.
 */
#include "Capture.h"
#include "CaptureSearch.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

// Finding in a capture: the search over its records, stream by stream.
class tst_CaptureSearch final : public QObject
{
    Q_OBJECT

private slots:
    void matchesAsReadStreamByStream_data();
    void matchesAsReadStreamByStream();
    void emptyPatternFindsNothing();
};

namespace {

struct Expected
{
    CaptureMatch match;
    bool wrapped = false;
};

} // namespace

// Random chunks of few letters from three connections and the page's
// notes, so matches run across chunk ends in every way: each search gives
// what reading each connection's bytes (and each note) on its own finds,
// from every starting point, forwards and backwards, around the ends.
void tst_CaptureSearch::matchesAsReadStreamByStream_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("patternLength");
    QTest::addColumn<bool>("skipSecond");

    // The operators insert the columns from left to right and shift nothing: this row has seed 1,
    // a one-byte pattern and no filter. Fixed seeds make a failing row repeat exactly.
    QTest::newRow("one byte") << 1u << 1 << false;
    QTest::newRow("two bytes") << 2u << 2 << false;
    QTest::newRow("four bytes") << 3u << 4 << false;
    QTest::newRow("seven bytes") << 4u << 7 << false;
    QTest::newRow("second connection filtered out") << 5u << 3 << true;
}

void tst_CaptureSearch::matchesAsReadStreamByStream()
{
    QFETCH(quint32, seed);
    QFETCH(int, patternLength);
    QFETCH(bool, skipSecond);

    QRandomGenerator random(seed);
    Capture capture;
    // Per stream (a connection, or one note), its bytes and their offsets.
    std::map<int, std::pair<QByteArray, std::vector<qint64>>> streams;
    qint64 offset = 0;
    for (int k = 0; k < 120; ++k) {
        QByteArray bytes;
        // The upper bound is exclusive, so sizes run from 0 to 7 and empty records are covered
        // too.
        const int size = random.bounded(0, 8);
        for (int i = 0; i < size; ++i)
            bytes += "ab"[random.bounded(2)];
        const int source = random.bounded(0, 4); // 0: a note
        if (source == 0)
            QVERIFY(capture.append(bytes, Capture::Kind::TextNote));
        else
            QVERIFY(capture.append(bytes, Capture::Kind::Received, quint32(source)));
        // Notes get keys from 100 up, one each, so they never join each other or connections 1 to
        // 3.
        const int stream = source == 0 ? 100 + k : source;
        if (!(skipSecond && source == 2)) {
            for (int i = 0; i < size; ++i) {
                streams[stream].first += bytes[i];
                streams[stream].second.push_back(offset + i);
            }
        }
        // Bytes of a filtered connection still take up room in the capture, so the offset advances
        // for them as well.
        offset += size;
    }
    // A pattern that occurs: taken from the longest stream.
    const auto &longest = streams[1].first.size() >= streams[3].first.size() ? streams[1] : streams[3];
    // The source is stream 1 or 3, never the one that may be filtered out. The exclusive bound
    // keeps the whole pattern inside the stream.
    const QByteArray pattern =
        longest.first.mid(random.bounded(int(longest.first.size()) - patternLength), patternLength);
    QCOMPARE(pattern.size(), patternLength);
    std::vector<CaptureMatch> matches;
    for (const auto &[key, stream] : streams) {
        // Stepping by one byte keeps overlapping matches: "aa" occurs twice in "aaa".
        for (qsizetype at = stream.first.indexOf(pattern); at >= 0; at = stream.first.indexOf(pattern, at + 1)) {
            // The end is one past the last byte. If a two-byte match has its bytes at offsets 3
            // and 9, it spans 3 to 10, with pieces 3 to 4 and 9 to 10.
            CaptureMatch match{stream.second[size_t(at)], stream.second[size_t(at + patternLength - 1)] + 1, {}};
            // Its bytes byte by byte, runs of neighbours joined.
            for (qsizetype i = at; i < at + patternLength; ++i) {
                const qint64 byte = stream.second[size_t(i)];
                if (!match.pieces.empty() && match.pieces.back().end == byte)
                    ++match.pieces.back().end;
                else
                    match.pieces.push_back({byte, byte + 1});
            }
            matches.push_back(match);
        }
    }
    // Streams were searched one after another, but the search goes by capture offset. No two
    // matches tie, since each byte belongs to one stream.
    std::sort(matches.begin(), matches.end(),
              [](const CaptureMatch &a, const CaptureMatch &b) { return a.begin < b.begin; });
    QVERIFY(matches.size() > 3);

    const std::atomic<bool> stop{false};
    CaptureSearch search(
        capture.snapshot(), pattern,
        [skipSecond](const Capture::Record &record) {
            return !(skipSecond && record.kind == Capture::Kind::Received && record.source == 2);
        },
        stop);
    // Five bytes is shorter than the longest pattern tried, seven.
    search.setFirstWindow(5);
    // The last start is one past the final byte, where a forward search has to wrap.
    for (qint64 from = 0; from <= offset; ++from) {
        // Stays the answer, as wrapped, when no match begins at or after the start.
        Expected next{matches.front(), true};
        for (const CaptureMatch &match : matches) {
            if (match.begin >= from) {
                next = {match, false};
                break;
            }
        }
        Expected previous{matches.back(), true};
        for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
            // Strictly before: a match beginning exactly at the start belongs to next(), not
            // previous().
            if (it->begin < from) {
                previous = {*it, false};
                break;
            }
        }
        const CaptureSearch::Result forwards = search.next(from);
        QCOMPARE(forwards.match.begin, next.match.begin);
        QCOMPARE(forwards.match.end, next.match.end);
        QVERIFY(forwards.match.pieces == next.match.pieces);
        QCOMPARE(forwards.wrapped, next.wrapped);
        const CaptureSearch::Result backwards = search.previous(from);
        QCOMPARE(backwards.match.begin, previous.match.begin);
        QCOMPARE(backwards.match.end, previous.match.end);
        QVERIFY(backwards.match.pieces == previous.match.pieces);
        QCOMPARE(backwards.wrapped, previous.wrapped);
    }
}

void tst_CaptureSearch::emptyPatternFindsNothing()
{
    // Chunks of one stream that run on into each other, and a note.
    Capture capture;
    QVERIFY(capture.append("abc", Capture::Kind::Received, 1));
    QVERIFY(capture.append("de", Capture::Kind::Received, 1));
    QVERIFY(capture.append("note", Capture::Kind::TextNote));
    const std::atomic<bool> stop{false};
    CaptureSearch search(
        capture.snapshot(), QByteArray(), [](const Capture::Record &) { return true; }, stop);
    search.setFirstWindow(2);
    // The three records hold 3 + 2 + 4 = 9 bytes, so 9 is the end of the capture.
    for (qint64 from = 0; from <= 9; ++from) {
        const CaptureSearch::Result forwards = search.next(from);
        QVERIFY(!forwards.match.isValid());
        QVERIFY(forwards.match.pieces.empty());
        QVERIFY(!forwards.failed);
        const CaptureSearch::Result backwards = search.previous(from);
        QVERIFY(!backwards.match.isValid());
        QVERIFY(backwards.match.pieces.empty());
        QVERIFY(!backwards.failed);
    }
}

QTEST_GUILESS_MAIN(tst_CaptureSearch)
#include "tst_capturesearch.moc"
