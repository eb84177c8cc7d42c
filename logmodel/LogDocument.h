#pragma once

#include "Capture.h"
#include "HexColumns.h"
#include "LogIndexSnapshot.h"
#include "LogLineEntry.h"
#include "MappedFile.h"
#include "TextEncoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

class QStringDecoder;

// A place in the log: a line and a column in it. A text line's columns are
// its bytes (a column always sits on a character boundary); a hex line's
// columns are the characters it shows: its hex digits, two a byte, and
// the blanks between bytes while they are grouped (HexColumns).
struct LogPosition
{
    qint64 line = 0;
    qint64 column = 0;

    friend bool operator==(const LogPosition &a, const LogPosition &b)
    {
        return a.line == b.line && a.column == b.column;
    }
    friend bool operator!=(const LogPosition &a, const LogPosition &b) { return !(a == b); }
    friend bool operator<(const LogPosition &a, const LogPosition &b)
    {
        return a.line < b.line || (a.line == b.line && a.column < b.column);
    }
};

// The content of a log view: the lines a capture's records make, as text
// (GBK or the encoding set, split at line breaks) or as hex (one line a record). The bytes are
// the capture's, stored once however many views show them; the document
// keeps only an index of its lines (16 bytes a line) in a file of the
// capture, so memory does not grow with the log. Taking in new records
// costs time in proportion to their bytes, never to what is already there;
// text is decoded only for the parts that are asked for.
class LogDocument final
{
public:
    // Which records a view shows, and how: Mixed shows received bytes and
    // text notes as text and hex notes as hex (a log of its own); Text
    // skips hex notes, Hex shows received bytes and hex notes as hex and
    // skips text notes (the two views of one page). Bytes sent are shown
    // as received ones are, while setSentShown() says so.
    enum class Presentation {
        Mixed,
        Text,
        Hex
    };

    LogDocument() = default;
    ~LogDocument();
    LogDocument(const LogDocument &) = delete;
    LogDocument &operator=(const LogDocument &) = delete;

    void setCapture(Capture *capture, Presentation presentation);
    Capture *capture() const { return m_capture; }
    // Takes in the records appended to the capture since the last call; with
    // a budget, stops once about that many bytes have been taken in and
    // returns whether records are left for a later call.
    bool update(qint64 byteBudget = std::numeric_limits<qint64>::max());
    // Whether records have come that update() has not taken in yet.
    bool hasNewRecords() const { return m_capture && m_records < m_capture->recordCount(); }
    // Records of the capture taken in so far.
    qint64 recordsTakenIn() const { return m_records; }
    // Forgets every line, as after the capture was cleared.
    void reset();
    // Received records are shown only from these sources (the capture's
    // ids); an empty set shows them all. Notes are always shown: they are
    // the page's own lines, such as socket error entries. Forgets every
    // line: the next update() takes in the whole capture again, in time
    // in proportion to the log.
    void setSourceFilter(const QSet<quint32> &sources);
    // Lets go of a capture that is being destroyed, and of every line.
    void forgetCapture();
    // Whether the chunks sent are shown, among the received ones in the
    // order of the capture (of the filter's sources only, as those);
    // changing it forgets every line, as a new filter does.
    void setSentShown(bool shown);
    bool sentShown() const { return m_sentShown; }
    // How hex lines lay out their bytes; the lines stay as they are, only
    // their columns change.
    void setHexColumns(const HexColumns &columns) { m_hexColumns = columns; }
    const HexColumns &hexColumns() const { return m_hexColumns; }
    // What text lines are read as (GBK until set); the lines stay as they
    // are, only their characters change.
    void setEncoding(TextEncoding encoding)
    {
        m_encoding = encoding;
        m_charStartMarks.clear();
    }
    TextEncoding encoding() const { return m_encoding; }
    // A position of a hex line as it lies in the columns of other, moved
    // to the same place in the current ones; any other as it is.
    LogPosition columnsMoved(const LogPosition &position, const HexColumns &other) const;
    // The ends of a selection moved out to whole bytes in grouped hex
    // lines: the start to its byte's first digit (from a blank, to the next
    // byte's), the end past its byte's last digit (at a byte's start, back
    // to the end of the byte before). Ungrouped, half a byte may be chosen.
    std::pair<LogPosition, LogPosition> wholeBytes(const LogPosition &from, const LogPosition &to) const;

    Presentation presentation() const { return m_presentation; }
    const QSet<quint32> &sourceIds() const { return m_sources; }
    // Whether a document of this presentation, source filter and choice of
    // sent chunks shows a record.
    static bool shows(Presentation presentation, const QSet<quint32> &sources, bool sentShown,
                      const Capture::Record &record);

    qint64 lineCount() const { return m_lineCount; }
    bool isHex(qint64 line) const;
    // Whether a line shows bytes sent rather than received or a note.
    bool isSent(qint64 line) const;
    QByteArrayView bytes(qint64 line) const;
    // The capture's record a line belongs to, and whether it is its first
    // line. Costs a binary search of the capture's records.
    qint64 recordOf(qint64 line) const;
    bool isFirstLineOfRecord(qint64 line) const;
    // Text lines: one a byte; hex lines: as hexColumns() lays them out.
    qint64 columnCount(qint64 line) const;

    // Whether a column of a text line starts a character (a GBK lead byte
    // and the byte after it form one character).
    bool isCharStart(qint64 line, qint64 column) const;
    // The column of the character that follows the one at the given
    // character start of a text line.
    qint64 nextCharStart(qint64 line, qint64 column) const;
    // The character start at or just before column, found by walking a text
    // line from a known character start before it.
    qint64 charStartFrom(qint64 line, qint64 knownStart, qint64 column) const;

    // The shown text of part of a line: no line breaks.
    // Columns of a text line must be character starts. When charColumns is
    // given it receives the column each character of the result comes from.
    QString lineText(qint64 line, qint64 fromColumn, qint64 toColumn, QList<qint64> *charColumns = nullptr) const;
    // The shown text between two positions, lines joined with "\n".
    QString text(const LogPosition &from, const LogPosition &to) const;
    // All lines joined with "\n"; empty when there are none.
    QString toPlainText() const;

    LogPosition endPosition() const;

    // Between positions and the capture's offsets, each costing a binary
    // search of the lines: the offset of the byte at a position (of the
    // line break at a line's end); the position of the byte at an offset
    // (a byte of a line break: its line's end); the position just after it.
    qint64 offsetOf(const LogPosition &position) const;
    LogPosition positionOf(qint64 offset) const;
    LogPosition positionAfter(qint64 offset) const;
    // The line index as it is now, to be read on another thread; see
    // LogIndexSnapshot.
    LogIndexSnapshot indexSnapshot() const;

private:
    using LineEntry = LogLineEntry;

    // Takes in a record, or as much of it as the budget allows (less what
    // it costs); false when the rest is left for the next call.
    bool takeIn(qint64 index, qint64 &budget);
    qint64 lineAtOffset(qint64 offset) const;
    void addLine(qint64 begin, qint64 size, quint32 flags);
    void writeTail();
    const LineEntry &entry(qint64 line) const
    {
        if (line >= m_fileLines)
            return m_tail[size_t(line - m_fileLines)];
        return reinterpret_cast<const LineEntry *>(m_index.data())[line];
    }
    const std::vector<bool> &charStartMarks(qint64 line) const;
    QString lineText(qint64 line, qint64 fromColumn, qint64 toColumn, QList<qint64> *charColumns,
                     QStringDecoder &decoder) const;

    Capture *m_capture = nullptr;
    Presentation m_presentation = Presentation::Mixed;
    /* The index: the lines before m_fileLines in a file of the capture,
       the rest (a block at most) in memory. Written a block at a time, the
       file's pages are never faulted in and zeroed one by one, as writing
       through its mapping did; it is mapped only to be read. */
    MappedFile m_index;
    qint64 m_fileLines = 0;
    std::vector<LineEntry> m_tail;
    bool m_indexFailed = false;
    qint64 m_lineCount = 0;
    qint64 m_records = 0; // records taken in
    // Of the record being taken in, in bytes from its start: where its
    // unfinished line starts, and how far it has been looked through.
    struct Partial
    {
        qint64 lineStart = 0;
        qint64 scanned = 0;
    };
    Partial m_partial;
    QSet<quint32> m_sources;
    bool m_sentShown = false;
    HexColumns m_hexColumns;
    TextEncoding m_encoding = TextEncoding::Gbk;
    // For long runs of GBK double-byte text, whether every 64 KiB mark of
    // a line starts a character; built on demand.
    mutable std::unordered_map<qint64, std::vector<bool>> m_charStartMarks;
};
