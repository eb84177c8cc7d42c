#include "LogDocument.h"

#include "AnsiText.h"
#include "ControlPictures.h"
#include "TextEncoding.h"

#include <QLatin1StringView>

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Spacing of the marks that bound the search for a character start.
constexpr qint64 kMarkStep = 64 * 1024;
constexpr size_t kMarkedLinesKept = 8;
// Hex digits are made this many bytes at a time, so a huge line is never
// held twice as Latin-1 digits.
constexpr qint64 kHexPiece = 64 * 1024;

// Lines gathered in memory before they go to the index file together.
constexpr qint64 kTailLines = 64 * 1024;

constexpr quint32 kHexLine = LogLineEntry::kHex;
constexpr quint32 kFirstLine = LogLineEntry::kFirst;
constexpr quint32 kSentLine = LogLineEntry::kSent;
constexpr int kRecordShift = LogLineEntry::kRecordShift;

// The first CR or LF in [from, end), or end.
const char *findBreak(const char *from, const char *end)
{
#ifdef __SSE2__
    // A log of short lines has a break every few dozen bytes: one memchr
    // call for each kind of break at every line would cost more than the
    // scan itself.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - from >= 16; from += 16) {
        const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(piece, cr), _mm_cmpeq_epi8(piece, lf)));
        if (hits)
            return from + __builtin_ctz(unsigned(hits));
    }
#endif
    for (; from < end; ++from) {
        if (*from == '\r' || *from == '\n')
            return from;
    }
    return end;
}

// Length of the character at pos, cut at the line's end.
qint64 charLength(TextEncoding encoding, const uchar *p, qint64 pos, qint64 size)
{
    return CharLengthAt(encoding, p, pos, size);
}

QString decodeText(QByteArrayView bytes, TextEncoding encoding, QStringDecoder &decoder)
{
    QString text = TextOfBytes(bytes, encoding, decoder);
    ShowControlPictures(text);
    return text;
}

// Columns fromColumn..toColumn of a hex line's bytes, as columns lays them out.
QString hexText(QByteArrayView bytes, const HexColumns &columns, qint64 fromColumn, qint64 toColumn)
{
    QString text;
    if (toColumn <= fromColumn)
        return text;
    text.reserve(toColumn - fromColumn);
    const qint64 first = columns.byteAt(fromColumn);
    const qint64 end = columns.bytesBefore(toColumn);
    // A row in sight needs a few dozen bytes, not a whole piece.
    QByteArray piece(std::min(kHexPiece, end - first) * columns.cellsPerByte(), Qt::Uninitialized);
    for (qint64 byte = first; byte < end; byte += kHexPiece) {
        const qint64 n = std::min(kHexPiece, end - byte);
        const qint64 written = columns.write(piece.data(), bytes.data() + byte, byte, n, fromColumn, toColumn);
        text += QLatin1StringView(piece.constData(), written);
    }
    return text;
}

} // namespace

LogDocument::~LogDocument()
{
    if (m_capture && m_index.isOpen())
        m_capture->disposeFile(std::move(m_index));
}

void LogDocument::setCapture(Capture *capture, Presentation presentation)
{
    reset();
    m_capture = capture;
    m_presentation = presentation;
    update();
}

void LogDocument::reset()
{
    if (m_capture && m_index.isOpen())
        m_capture->disposeFile(std::move(m_index));
    m_index = MappedFile();
    m_lineCount = 0;
    m_fileLines = 0;
    std::vector<LineEntry>().swap(m_tail);
    m_indexFailed = false;
    m_records = 0;
    m_partial = {};
    std::unordered_map<qint64, std::vector<bool>>().swap(m_charStartMarks);
}

void LogDocument::setSourceFilter(const QSet<quint32> &sources)
{
    m_sources = sources;
    reset();
}

void LogDocument::setSentShown(bool shown)
{
    m_sentShown = shown;
    reset();
}

void LogDocument::forgetCapture()
{
    // The capture's folder, index files and all, goes with it.
    m_index.close();
    m_capture = nullptr;
    reset();
}

bool LogDocument::update(qint64 byteBudget)
{
    if (!m_capture)
        return false;
    const qint64 records = m_capture->recordCount();
    qint64 left = byteBudget;
    while (m_records < records && left > 0) {
        if (!takeIn(m_records, left))
            return true;
        ++m_records;
    }
    return m_records < records;
}

bool LogDocument::shows(Presentation presentation, const QSet<quint32> &sources, bool sentShown,
                        const Capture::Record &record)
{
    switch (record.kind) {
    case Capture::Kind::Received:
        return sources.isEmpty() || sources.contains(record.source);
    case Capture::Kind::TextNote:
        return presentation != Presentation::Hex;
    case Capture::Kind::HexNote:
        return presentation != Presentation::Text;
    case Capture::Kind::Sent:
        return sentShown && (sources.isEmpty() || sources.contains(record.source));
    case Capture::Kind::WireReceived:
    case Capture::Kind::WireSent:
    case Capture::Kind::KeyLog:
        // The records and secrets of an encrypted connection are for the
        // export; the logs show its decrypted bytes.
        break;
    }
    return false;
}

bool LogDocument::takeIn(qint64 index, qint64 &budget)
{
    // What a record and a line cost besides their bytes, counted as this
    // many bytes: a log of short lines takes as long a step as any.
    constexpr qint64 kRecordCost = 64;
    constexpr qint64 kLineCost = 32;
    const qint64 scanBudget = budget;
    budget -= kRecordCost;
    const Capture::Record record = m_capture->record(index);
    if (!shows(m_presentation, m_sources, m_sentShown, record))
        return true;
    const quint32 sent = record.kind == Capture::Kind::Sent ? kSentLine : 0;
    const bool hex = record.kind == Capture::Kind::HexNote
        || (Capture::isTraffic(record.kind) && m_presentation == Presentation::Hex);
    if (hex) {
        addLine(record.offset, record.size, (quint32(index) << kRecordShift) | kHexLine | kFirstLine | sent);
        return true;
    }

    /* A record of many megabytes is split at line breaks over several calls,
       each scanning about what the budget allows: where its unfinished line
       starts and how far it has been looked through are kept meanwhile. */
    const QByteArrayView bytes = m_capture->bytes(record.offset, record.size);
    const char *data = bytes.data();
    const char *end = data + bytes.size();
    const quint32 recordBits = (quint32(index) << kRecordShift) | sent;
    quint32 first = m_partial.lineStart == 0 ? kFirstLine : 0;
    const char *lineStart = data + m_partial.lineStart;
    const char *from = data + m_partial.scanned;
    // Called with some budget left, a call always gets on by a byte at least.
    qint64 scanLeft = std::max<qint64>(scanBudget, 1);
    for (;;) {
        const char *limit = from + std::clamp<qint64>(scanLeft, 0, end - from);
        const char *at = findBreak(from, limit);
        scanLeft -= at - from;
        budget -= at - from;
        if (at == limit) {
            if (limit == end)
                break;
            m_partial = {lineStart - data, limit - data};
            return false;
        }
        addLine(record.offset + (lineStart - data), at - lineStart, recordBits | first);
        scanLeft -= kLineCost;
        budget -= kLineCost;
        first = 0;
        lineStart = at + ((*at == '\r' && at + 1 < end && at[1] == '\n') ? 2 : 1);
        from = lineStart;
    }
    addLine(record.offset + (lineStart - data), end - lineStart, recordBits | first);
    m_partial = {};
    return true;
}

void LogDocument::addLine(qint64 begin, qint64 size, quint32 flags)
{
    // Without room for its index a line is not shown; the capture has
    // stopped logging by then for the same reason.
    if (m_indexFailed)
        return;
    if (!m_index.isOpen())
        m_index = m_capture->createFile(QStringLiteral("lines"));
    // A line lies within one record, which the capture keeps under 4 GiB:
    // its size fits the entry's 32 bits.
    m_tail.push_back({begin, quint32(size), flags});
    ++m_lineCount;
    if (qint64(m_tail.size()) == kTailLines)
        writeTail();
}

void LogDocument::writeTail()
{
    const qint64 at = m_fileLines * qint64(sizeof(LineEntry));
    const qint64 size = qint64(m_tail.size()) * qint64(sizeof(LineEntry));
    if (!m_index.write(at, reinterpret_cast<const char *>(m_tail.data()), size) || !m_index.mapTo(at + size)) {
        // The tail stays in memory, shown; no line is added after it.
        m_indexFailed = true;
        return;
    }
    m_fileLines += qint64(m_tail.size());
    m_tail.clear();
}

bool LogDocument::isHex(qint64 line) const
{
    return entry(line).flags & kHexLine;
}

bool LogDocument::isSent(qint64 line) const
{
    return entry(line).flags & kSentLine;
}

qint64 LogDocument::recordOf(qint64 line) const
{
    const LineEntry &at = entry(line);
    constexpr quint32 kBitsMask = ~quint32(0) >> kRecordShift;
    // The last record that starts at or before the line, then back over the
    // records at the same offset to the one whose low bits the line keeps.
    qint64 low = 0;
    qint64 high = m_capture->recordCount();
    while (low < high) {
        const qint64 middle = (low + high) / 2;
        if (m_capture->record(middle).offset <= at.begin)
            low = middle + 1;
        else
            high = middle;
    }
    qint64 record = low - 1;
    while (record > 0 && (quint32(record) & kBitsMask) != (at.flags >> kRecordShift))
        --record;
    return std::max<qint64>(record, 0);
}

bool LogDocument::isFirstLineOfRecord(qint64 line) const
{
    return entry(line).flags & kFirstLine;
}

QByteArrayView LogDocument::bytes(qint64 line) const
{
    const LineEntry &at = entry(line);
    return m_capture->bytes(at.begin, at.size);
}

qint64 LogDocument::columnCount(qint64 line) const
{
    const LineEntry &at = entry(line);
    return (at.flags & kHexLine) ? m_hexColumns.columnsOf(at.size) : qint64(at.size);
}

LogPosition LogDocument::endPosition() const
{
    if (m_lineCount == 0)
        return {};
    const qint64 last = lineCount() - 1;
    return {last, columnCount(last)};
}

qint64 LogDocument::lineAtOffset(qint64 offset) const
{
    // The last line that begins at or before the offset: lines begin in
    // the order of the capture's bytes.
    qint64 low = 0;
    qint64 high = m_lineCount;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (entry(middle).begin <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    return std::max<qint64>(low - 1, 0);
}

qint64 LogDocument::offsetOf(const LogPosition &position) const
{
    if (m_lineCount == 0)
        return 0;
    const qint64 line = std::clamp<qint64>(position.line, 0, m_lineCount - 1);
    const LineEntry &at = entry(line);
    const qint64 column = std::clamp<qint64>(position.column, 0, columnCount(line));
    if (at.flags & kHexLine)
        return at.begin + std::min<qint64>(m_hexColumns.byteAt(column), at.size);
    return at.begin + column;
}

LogPosition LogDocument::positionOf(qint64 offset) const
{
    if (m_lineCount == 0)
        return {};
    const qint64 line = lineAtOffset(offset);
    const LineEntry &at = entry(line);
    const qint64 byte = std::clamp<qint64>(offset - at.begin, 0, at.size);
    if (at.flags & kHexLine)
        return {line, std::min(m_hexColumns.columnOf(byte), columnCount(line))};
    return {line, byte};
}

LogPosition LogDocument::positionAfter(qint64 offset) const
{
    if (m_lineCount == 0)
        return {};
    const qint64 line = lineAtOffset(offset);
    const LineEntry &at = entry(line);
    const qint64 byte = offset - at.begin;
    // Past a hex line's byte is past its last digit, not the blank after it.
    if (at.flags & kHexLine)
        return {line, m_hexColumns.columnsOf(std::clamp<qint64>(byte + 1, 0, at.size))};
    if (byte < qint64(at.size) || line + 1 >= m_lineCount)
        return {line, std::min<qint64>(byte + 1, at.size)};
    // A byte of a line break: the break is passed only at the next line's start.
    return {line + 1, 0};
}

bool LogDocument::isCharStart(qint64 line, qint64 column) const
{
    if (isHex(line))
        return true;
    const QByteArrayView view = bytes(line);
    if (column <= 0 || column >= view.size())
        return true;
    const auto *p = reinterpret_cast<const uchar *>(view.data());
    switch (m_encoding) {
    case TextEncoding::Gbk:
        break;
    case TextEncoding::Latin1:
        return true;
    case TextEncoding::Utf8:
        // A lead byte always starts a character: the column is inside
        // one only when a well-formed sequence from a lead before it
        // reaches past it.
        for (qint64 back = 1; back <= 3 && back <= column; ++back) {
            if (CharLengthAt(m_encoding, p, column - back, view.size()) > back)
                return false;
        }
        return true;
    }
    // A byte that is not a lead byte always ends a character, so the parity
    // of the run of lead-range bytes before the column decides.
    const qint64 limit = std::max<qint64>(0, column - kMarkStep);
    qint64 runStart = column;
    while (runStart > limit && IsAnsiLeadByte(p[runStart - 1]))
        --runStart;
    if (runStart == 0 || !IsAnsiLeadByte(p[runStart - 1]))
        return (column - runStart) % 2 == 0;

    const std::vector<bool> &marks = charStartMarks(line);
    const qint64 mark = (column / kMarkStep) * kMarkStep;
    qint64 pos = marks[size_t(column / kMarkStep)] ? mark : mark + 1;
    while (pos < column)
        pos += charLength(m_encoding, p, pos, view.size());
    return pos == column;
}

qint64 LogDocument::nextCharStart(qint64 line, qint64 column) const
{
    const qint64 end = columnCount(line);
    if (column >= end)
        return end;
    if (isHex(line))
        return column + 1;
    return column + charLength(m_encoding, reinterpret_cast<const uchar *>(bytes(line).data()), column, end);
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
    qint64 start = knownStart;
    while (pos < column) {
        start = pos;
        pos += charLength(m_encoding, p, pos, view.size());
    }
    return pos == column ? column : start;
}

const std::vector<bool> &LogDocument::charStartMarks(qint64 line) const
{
    const auto found = m_charStartMarks.find(line);
    if (found != m_charStartMarks.end())
        return found->second;
    if (m_charStartMarks.size() >= kMarkedLinesKept)
        m_charStartMarks.clear();
    const QByteArrayView view = bytes(line);
    const auto *p = reinterpret_cast<const uchar *>(view.data());
    std::vector<bool> marks(size_t(view.size() / kMarkStep) + 1);
    qint64 pos = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        const qint64 mark = qint64(i) * kMarkStep;
        while (pos < mark)
            pos += charLength(m_encoding, p, pos, view.size());
        marks[i] = pos == mark;
    }
    return m_charStartMarks.emplace(line, std::move(marks)).first->second;
}

QString LogDocument::lineText(qint64 line, qint64 fromColumn, qint64 toColumn, QList<qint64> *charColumns) const
{
    QStringDecoder decoder = DecoderOf(m_encoding);
    return lineText(line, fromColumn, toColumn, charColumns, decoder);
}

QString LogDocument::lineText(qint64 line, qint64 fromColumn, qint64 toColumn, QList<qint64> *charColumns,
                              QStringDecoder &decoder) const
{
    const qint64 end = columnCount(line);
    fromColumn = std::clamp<qint64>(fromColumn, 0, end);
    toColumn = std::clamp<qint64>(toColumn, fromColumn, end);
    const QByteArrayView view = bytes(line);
    if (charColumns)
        charColumns->clear();

    if (isHex(line)) {
        QString text = hexText(view, m_hexColumns, fromColumn, toColumn);
        if (charColumns) {
            charColumns->reserve(text.size());
            for (qint64 column = fromColumn; column < toColumn; ++column)
                charColumns->append(column);
        }
        return text;
    }

    const QByteArrayView part = view.sliced(fromColumn, toColumn - fromColumn);
    QString text = decodeText(part, m_encoding, decoder);
    if (!charColumns)
        return text;

    const auto *p = reinterpret_cast<const uchar *>(view.data());
    qint64 characters = 0;
    for (qint64 pos = fromColumn; pos < toColumn; pos += charLength(m_encoding, p, pos, toColumn))
        ++characters;
    charColumns->reserve(text.size());
    if (characters == text.size()) {
        for (qint64 pos = fromColumn; pos < toColumn; pos += charLength(m_encoding, p, pos, toColumn))
            charColumns->append(pos);
        return text;
    }
    // Some bytes decoded to more or fewer characters than they make here
    // (undecodable sequences): decode one character at a time to map them.
    text.clear();
    for (qint64 pos = fromColumn; pos < toColumn;) {
        const qint64 length = charLength(m_encoding, p, pos, toColumn);
        const QString piece = decodeText(view.sliced(pos, length), m_encoding, decoder);
        text += piece;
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
    QStringDecoder decoder = DecoderOf(m_encoding);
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

LogPosition LogDocument::columnsMoved(const LogPosition &position, const HexColumns &other) const
{
    if (position.line < 0 || position.line >= m_lineCount || !isHex(position.line))
        return position;
    return {position.line, m_hexColumns.columnFrom(other, position.column, entry(position.line).size)};
}

std::pair<LogPosition, LogPosition> LogDocument::wholeBytes(const LogPosition &from, const LogPosition &to) const
{
    if (!m_hexColumns.grouped() || !(from < to))
        return {from, to};
    const auto grouped = [this](const LogPosition &at) {
        return at.line >= 0 && at.line < m_lineCount && isHex(at.line);
    };
    LogPosition start = from;
    LogPosition end = to;
    if (grouped(start)) {
        const qint64 byte = m_hexColumns.firstByteFrom(start.column);
        start.column = std::min(m_hexColumns.columnOf(byte), columnCount(start.line));
    }
    if (grouped(end))
        end.column = std::min(m_hexColumns.columnsOf(m_hexColumns.bytesBefore(end.column)), columnCount(end.line));
    if (end < start)
        end = start;
    return {start, end};
}
