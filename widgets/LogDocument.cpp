/*
 * Keeps a log's bytes in blocks with an index entry for each line, and makes text from them on
 * request. An append goes through store, which puts the chunk whole into one block and returns its
 * virtual offset, and then addLine, which files each line's offset packed with its flags. Reading
 * goes the other way: a line's entry and the next one's give its byte range, dataAt finds the
 * block, and the bytes are decoded as GBK or written as hex digits. No line spans two chunks, so
 * its bytes lie together and stay the same until clear().
 */
#include "LogDocument.h"

#include "AnsiText.h"

#include <QLatin1StringView>

#include <algorithm>
#include <cstring>

namespace {

// Chunks shorter than this are copied into a shared arena block: one
// allocation each would cost more than the bytes. Longer ones are kept by
// sharing the caller's QByteArray.
constexpr qint64 kShareFrom = 1024;
// Well above kShareFrom, so any chunk small enough for the arena fits into a fresh block.
constexpr qint64 kArenaBlock = 64 * 1024;
// Spacing of the marks that bound the search for a character start.
constexpr qint64 kMarkStep = 64 * 1024;
// A ninth marked line drops the marks of the other eight, which are built again when needed.
constexpr size_t kMarkedLinesKept = 8;
// Hex digits are made this many bytes at a time, so a huge line is never
// held twice as Latin-1 digits.
constexpr qint64 kHexPiece = 64 * 1024;

// The low three bits of an entry hold its flags: two for the length of the break, 0 to 2, and one
// for hex. The offset starts above them.
constexpr quint64 kHexFlag = 4;
constexpr quint64 kBreakMask = 3;
constexpr int kOffsetShift = 3;

constexpr QChar kShownZero(0x2400); // SYMBOL FOR NULL

// Length of the character at pos: a lead byte takes the byte after it
// whatever that is, which keeps character starts computable from the
// bytes before a position alone.
qint64 charLength(const uchar *p, qint64 pos, qint64 size)
{
    // A lead byte with nothing after it counts as one column, so a walk never steps past size.
    return IsAnsiLeadByte(p[pos]) && pos + 1 < size ? 2 : 1;
}

QString decodeGbk(QByteArrayView bytes, QStringDecoder &decoder)
{
    QString text = TextOfAnsi(bytes, decoder);
    // One character replaces one, so the text keeps its length and the quick column mapping in
    // lineText still applies.
    text.replace(QChar(0), kShownZero);
    return text;
}

QChar hexDigit(int nibble)
{
    return QLatin1Char("0123456789ABCDEF"[nibble & 0xF]);
}

// Hex digits fromDigit..toDigit of bytes, two a byte, upper case.
QString hexDigits(QByteArrayView bytes, qint64 fromDigit, qint64 toDigit)
{
    QString text;
    if (toDigit <= fromDigit)
        return text;
    text.reserve(toDigit - fromDigit);
    // Digits 3 to 6 give the low half of byte 1, then byte 2 whole: wholeEnd is 3, and the even
    // end leaves no half byte to add.
    qint64 byte = fromDigit / 2;
    if (fromDigit % 2 == 1)
        text += hexDigit(uchar(bytes[byte++]));
    const qint64 wholeEnd = toDigit / 2;
    while (byte < wholeEnd) {
        const qint64 n = std::min(kHexPiece, wholeEnd - byte);
        const QByteArray digits =
                QByteArray::fromRawData(bytes.data() + byte, n).toHex().toUpper();
        text += QLatin1StringView(digits);
        byte += n;
    }
    if (toDigit % 2 == 1)
        text += hexDigit(uchar(bytes[wholeEnd]) >> 4);
    return text;
}

} // namespace

LogDocument::LogDocument() = default;

void LogDocument::appendText(const QByteArray &bytes)
{
    appendChunk(bytes, false);
}

void LogDocument::appendHex(const QByteArray &bytes)
{
    appendChunk(bytes, true);
}

void LogDocument::clear()
{
    // Swapping with empty containers gives their memory back; clear() would
    // keep the capacity.
    std::vector<QByteArray>().swap(m_blocks);
    std::vector<qint64>().swap(m_blockBase);
    std::vector<std::unique_ptr<quint64[]>>().swap(m_linePages);
    m_lineCount = 0;
    // Marks are kept by line number, and the numbers start again from 0 after this.
    std::unordered_map<qint64, std::vector<bool>>().swap(m_charStartMarks);
    m_size = 0;
    // Left true, it would make store look for room in the last block of an empty list.
    m_arenaOpen = false;
}

void LogDocument::appendChunk(const QByteArray &bytes, bool hex)
{
    const qint64 begin = store(bytes);
    const auto entry = [](qint64 offset, quint64 flags) {
        return (quint64(offset) << kOffsetShift) | flags;
    };
    // Break bytes in a hex chunk are shown as digits like the rest, so the chunk is one line
    // whatever it holds.
    if (hex) {
        addLine(entry(begin, kHexFlag));
        return;
    }
    const char *data = bytes.constData();
    const qint64 size = bytes.size();
    const auto find = [&](char c, qint64 from) {
        return from < size ? static_cast<const char *>(std::memchr(data + from, c, size_t(size - from)))
                           : nullptr;
    };
    // For "ab\r\nc" stored at 100, the loop files 100 << 3 | 2 = 802, and the last line gets 104
    // << 3 = 832. A chunk that is empty or ends in a break still gets that last line, with no
    // bytes in it.
    qint64 lineStart = 0;
    const char *cr = find('\r', 0);
    const char *lf = find('\n', 0);
    while (cr || lf) {
        const char *lineBreak = cr && (!lf || cr < lf) ? cr : lf;
        const qint64 at = lineBreak - data;
        // CR LF is one break only inside a chunk: a CR that ends a chunk stands alone, even when
        // the next chunk begins with LF.
        const qint64 breakLength = (lineBreak == cr && at + 1 < size && data[at + 1] == '\n') ? 2 : 1;
        addLine(entry(begin + lineStart, quint64(breakLength)));
        lineStart = at + breakLength;
        // Each search is repeated only once its last hit has been passed. In a chunk without CR,
        // cr stays null and the rest is not scanned for it at every line, which keeps the cost
        // linear.
        if (cr && cr - data < lineStart)
            cr = find('\r', lineStart);
        if (lf && lf - data < lineStart)
            lf = find('\n', lineStart);
    }
    addLine(entry(begin + lineStart, 0));
}

void LogDocument::addLine(quint64 entry)
{
    const qint64 slot = m_lineCount & kLinePageMask;
    if (slot == 0)
        // Left uninitialised: memory is touched only as lines fill it.
        m_linePages.emplace_back(new quint64[size_t(kLinePageMask + 1)]);
    m_linePages.back()[size_t(slot)] = entry;
    ++m_lineCount;
}

// Returns the virtual offset of the chunk's first byte. The chunk is never split between blocks,
// because bytes() hands out a line as one contiguous view.
qint64 LogDocument::store(const QByteArray &bytes)
{
    const qint64 begin = m_size;
    const qint64 size = bytes.size();
    // An empty chunk adds no block, so the bases in m_blockBase rise strictly.
    if (size == 0)
        return begin;
    if (size < kShareFrom) {
        if (!m_arenaOpen || m_blocks.back().capacity() - m_blocks.back().size() < size) {
            closeArena();
            QByteArray block;
            block.reserve(kArenaBlock);
            m_blocks.push_back(std::move(block));
            m_blockBase.push_back(begin);
            m_arenaOpen = true;
        }
        // Within the reserved capacity: the block is never reallocated, so
        // its bytes stay where the index expects them.
        m_blocks.back().append(bytes.constData(), size);
    } else {
        // Blocks stand in offset order, so small chunks that come after this one can no longer go
        // into the arena block before it.
        closeArena();
        // For a chunk of 4000 bytes, a buffer with a capacity of up to 5000 is shared; a larger
        // one is left and the bytes are copied.
        QByteArray kept = bytes;
        // Raw data is not ours to keep, and a mostly empty buffer would cost
        // more than a copy.
        if (!kept.data_ptr().isMutable() || kept.capacity() > size + size / 4)
            kept = QByteArray(bytes.constData(), size);
        m_blocks.push_back(std::move(kept));
        m_blockBase.push_back(begin);
    }
    m_size += size;
    return begin;
}

void LogDocument::closeArena()
{
    if (!m_arenaOpen)
        return;
    // An open arena is always the last block. Squeezing may move its bytes, so a view from bytes()
    // must not be held across an append.
    m_blocks.back().squeeze();
    m_arenaOpen = false;
}

bool LogDocument::isHex(qint64 line) const
{
    return lineEntry(line) & kHexFlag;
}

qint64 LogDocument::lineBegin(qint64 line) const
{
    return qint64(lineEntry(line) >> kOffsetShift);
}

qint64 LogDocument::lineEnd(qint64 line) const
{
    // The break is taken off the next line's start: with the entries 802 and 832 the first line
    // ends at 104 - 2 = 102.
    if (line + 1 < lineCount())
        return lineBegin(line + 1) - qint64(lineEntry(line) & kBreakMask);
    return m_size;
}

const char *LogDocument::dataAt(qint64 offset) const
{
    // Finds the first block that starts after offset, then steps back one. With bases 0, 500 and
    // 2000, offset 1999 is byte 1499 of the second block.
    const auto it = std::upper_bound(m_blockBase.begin(), m_blockBase.end(), offset);
    if (it == m_blockBase.begin())
        return nullptr;
    const size_t block = size_t(it - m_blockBase.begin()) - 1;
    return m_blocks[block].constData() + (offset - m_blockBase[block]);
}

QByteArrayView LogDocument::bytes(qint64 line) const
{
    const qint64 begin = lineBegin(line);
    const qint64 size = lineEnd(line) - begin;
    // An empty line may start where no byte is stored: at m_size, or in a document that has no
    // blocks at all.
    if (size == 0)
        return {};
    return QByteArrayView(dataAt(begin), size);
}

qint64 LogDocument::columnCount(qint64 line) const
{
    const qint64 size = lineEnd(line) - lineBegin(line);
    return isHex(line) ? size * 2 : size;
}

LogPosition LogDocument::endPosition() const
{
    if (m_lineCount == 0)
        return {};
    const qint64 last = lineCount() - 1;
    return {last, columnCount(last)};
}

bool LogDocument::isCharStart(qint64 line, qint64 column) const
{
    if (isHex(line))
        return true;
    const QByteArrayView view = bytes(line);
    if (column <= 0 || column >= view.size())
        return true;
    const auto *p = reinterpret_cast<const uchar *>(view.data());
    // A byte that is not a lead byte always ends a character, so the parity
    // of the run of lead-range bytes before the column decides.
    const qint64 limit = std::max<qint64>(0, column - kMarkStep);
    // With lead bytes B0 A1 after a plain 41, the run starts at 1: column 3 is two bytes on and
    // starts a character, column 2 is one byte on and does not.
    qint64 runStart = column;
    while (runStart > limit && IsAnsiLeadByte(p[runStart - 1]))
        --runStart;
    if (runStart == 0 || !IsAnsiLeadByte(p[runStart - 1]))
        return (column - runStart) % 2 == 0;

    const std::vector<bool> &marks = charStartMarks(line);
    const qint64 mark = (column / kMarkStep) * kMarkStep;
    // Reached only when the run is longer than kMarkStep. A mark that is no start lies on the
    // second byte of a character, so the next byte is one, and the walk covers at most 64 KiB.
    qint64 pos = marks[size_t(column / kMarkStep)] ? mark : mark + 1;
    while (pos < column)
        pos += charLength(p, pos, view.size());
    return pos == column;
}

qint64 LogDocument::nextCharStart(qint64 line, qint64 column) const
{
    const qint64 end = columnCount(line);
    if (column >= end)
        return end;
    if (isHex(line))
        return column + 1;
    return column + charLength(reinterpret_cast<const uchar *>(bytes(line).data()), column, end);
}

qint64 LogDocument::charStartFrom(qint64 line, qint64 knownStart, qint64 column) const
{
    if (isHex(line))
        return column;
    const QByteArrayView view = bytes(line);
    if (column >= view.size())
        return view.size();
    const auto *p = reinterpret_cast<const uchar *>(view.data());
    qint64 pos = knownStart;
    while (pos < column)
        pos += charLength(p, pos, view.size());
    // A character has at most two bytes, so a walk that misses column ends at column + 1, and the
    // character began at column - 1. This holds only if knownStart is not after column.
    return pos == column ? column : column - 1;
}

const std::vector<bool> &LogDocument::charStartMarks(qint64 line) const
{
    // Marks do not go stale before clear(), since a line's bytes are fixed once its chunk is in.
    const auto found = m_charStartMarks.find(line);
    if (found != m_charStartMarks.end())
        return found->second;
    // This also ends the references that earlier calls returned.
    if (m_charStartMarks.size() >= kMarkedLinesKept)
        m_charStartMarks.clear();
    const QByteArrayView view = bytes(line);
    const auto *p = reinterpret_cast<const uchar *>(view.data());
    std::vector<bool> marks(size_t(view.size() / kMarkStep) + 1);
    qint64 pos = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        const qint64 mark = qint64(i) * kMarkStep;
        while (pos < mark)
            pos += charLength(p, pos, view.size());
        marks[i] = pos == mark;
    }
    return m_charStartMarks.emplace(line, std::move(marks)).first->second;
}

QString LogDocument::lineText(qint64 line, qint64 fromColumn, qint64 toColumn,
                              QList<qint64> *charColumns) const
{
    QStringDecoder decoder = AnsiDecoder();
    return lineText(line, fromColumn, toColumn, charColumns, decoder);
}

QString LogDocument::lineText(qint64 line, qint64 fromColumn, qint64 toColumn,
                              QList<qint64> *charColumns, QStringDecoder &decoder) const
{
    const qint64 end = columnCount(line);
    // fromColumn is settled first and bounds toColumn, so a reversed range becomes an empty one.
    fromColumn = std::clamp<qint64>(fromColumn, 0, end);
    toColumn = std::clamp<qint64>(toColumn, fromColumn, end);
    const QByteArrayView view = bytes(line);
    if (charColumns)
        charColumns->clear();

    if (isHex(line)) {
        QString text = hexDigits(view, fromColumn, toColumn);
        if (charColumns) {
            charColumns->reserve(text.size());
            for (qint64 column = fromColumn; column < toColumn; ++column)
                charColumns->append(column);
        }
        return text;
    }

    const QByteArrayView part = view.sliced(fromColumn, toColumn - fromColumn);
    QString text = decodeGbk(part, decoder);
    if (!charColumns)
        return text;

    const auto *p = reinterpret_cast<const uchar *>(view.data());
    qint64 characters = 0;
    // Walking to toColumn rather than to the line's end makes a lead byte just before it count
    // alone, as it stands in part.
    for (qint64 pos = fromColumn; pos < toColumn; pos += charLength(p, pos, toColumn))
        ++characters;
    charColumns->reserve(text.size());
    // The usual case, one code unit for each character: the columns follow from the walk, and the
    // text decoded above is kept.
    if (characters == text.size()) {
        for (qint64 pos = fromColumn; pos < toColumn; pos += charLength(p, pos, toColumn))
            charColumns->append(pos);
        return text;
    }
    // Some bytes decoded to more or fewer characters than they make here
    // (undecodable sequences): decode one character at a time to map them.
    text.clear();
    for (qint64 pos = fromColumn; pos < toColumn;) {
        const qint64 length = charLength(p, pos, toColumn);
        const QString piece = decodeGbk(view.sliced(pos, length), decoder);
        text += piece;
        // A character that decodes to two code units adds its column twice, so charColumns stays
        // as long as the text.
        for (qsizetype i = 0; i < piece.size(); ++i)
            charColumns->append(pos);
        pos += length;
    }
    return text;
}

QString LogDocument::text(const LogPosition &from, const LogPosition &to) const
{
    if (m_lineCount == 0 || !(from < to))
        return {};
    QStringDecoder decoder = AnsiDecoder();
    const qint64 lastLine = std::min(to.line, lineCount() - 1);
    if (from.line == lastLine)
        return lineText(from.line, from.column, to.column, nullptr, decoder);

    QString text;
    for (qint64 line = from.line; line <= lastLine; ++line) {
        const qint64 begin = line == from.line ? from.column : 0;
        const qint64 end = line == to.line ? to.column : columnCount(line);
        if (line > from.line)
            text += QLatin1Char('\n');
        text += lineText(line, begin, end, nullptr, decoder);
    }
    return text;
}

QString LogDocument::toPlainText() const
{
    return text({}, endPosition());
}
