#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

class QStringDecoder;

// A place in the log: a line and a column in it. A text line's columns are
// its bytes (a column always sits on a character boundary); a hex line's
// columns are its hex digits, two a byte.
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

// The content of a log view: the bytes of every appended chunk, kept once,
// and a compact index of the lines they make (8 bytes a line). Appending
// costs time in proportion to the chunk, never to what is already there,
// not even now and then; text is decoded only for the parts that are asked
// for.
class LogDocument final
{
public:
    LogDocument();

    // A chunk of text as it came off the wire, shown as GBK; every line
    // break inside it (CR LF, LF or CR) starts a new line, and the chunk
    // ends its last line.
    void appendText(const QByteArray &bytes);
    // A chunk shown as one line of hex digits.
    void appendHex(const QByteArray &bytes);
    void clear();

    qint64 lineCount() const { return m_lineCount; }
    bool isHex(qint64 line) const;
    QByteArrayView bytes(qint64 line) const;
    // Text lines: one a byte; hex lines: two a byte.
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
    QString lineText(qint64 line, qint64 fromColumn, qint64 toColumn,
                     QList<qint64> *charColumns = nullptr) const;
    // The shown text between two positions, lines joined with "\n".
    QString text(const LogPosition &from, const LogPosition &to) const;
    // All lines joined with "\n"; empty when there are none.
    QString toPlainText() const;

    LogPosition endPosition() const;

private:
    void appendChunk(const QByteArray &bytes, bool hex);
    qint64 store(const QByteArray &bytes);
    void closeArena();
    void addLine(quint64 entry);
    quint64 lineEntry(qint64 line) const
    {
        return m_linePages[size_t(line >> kLinePageShift)][size_t(line & kLinePageMask)];
    }
    qint64 lineBegin(qint64 line) const;
    qint64 lineEnd(qint64 line) const;
    const char *dataAt(qint64 offset) const;
    const std::vector<bool> &charStartMarks(qint64 line) const;
    QString lineText(qint64 line, qint64 fromColumn, qint64 toColumn,
                     QList<qint64> *charColumns, QStringDecoder &decoder) const;

    // Lines a page of the line index: 256 KiB.
    static constexpr int kLinePageShift = 15;
    static constexpr qint64 kLinePageMask = (qint64(1) << kLinePageShift) - 1;

    // Virtual offsets: the stored bytes laid end to end, with no gaps.
    std::vector<QByteArray> m_blocks;
    std::vector<qint64> m_blockBase;
    qint64 m_size = 0;
    bool m_arenaOpen = false;
    // Per line: begin offset << 3 | hex << 2 | length of the line break
    // that follows it in the stored bytes (0 for a chunk's last line).
    // Held in pages of a fixed size that never move: one array would copy
    // all of itself each time it doubled, which at tens of millions of
    // lines stops the GUI thread for a large part of a second.
    std::vector<std::unique_ptr<quint64[]>> m_linePages;
    qint64 m_lineCount = 0;
    // For long runs of GBK double-byte text, whether every 64 KiB mark of
    // a line starts a character; built on demand.
    mutable std::unordered_map<qint64, std::vector<bool>> m_charStartMarks;
};
