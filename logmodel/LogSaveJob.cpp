/*
 * Turns a requested part of a log into UTF-8 text or raw capture bytes, on a job thread, into
 * memory, a complete file or a rotating file. The constructors set up what the thread needs and
 * start it last; the chosen task then pulls bytes and records through Input and pushes them
 * through Output's block buffer. The writing loops leave up to a block in that buffer, so each
 * task must flush once after them. The loops report any failure as plain false, and the cause is
 * then read from Output: cancellation first, then the size limit or an error code, and otherwise a
 * failed read.
 */
#include "LogSaveJob.h"

#include "AnsiText.h"
#include "BlockSink.h"
#include "CaptureBlockReader.h"
#include "ControlPictures.h"
#include "RotatingFile.h"
#include "TextEncoding.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Bytes written at a time, and read from the capture at a time: large
// enough that a call's cost disappears next to the disk's.
constexpr qint64 kBlock = 8 * 1024 * 1024;
// A long line is turned into text this much at a time.
constexpr qint64 kPiece = 256 * 1024;
// At 16 bytes an entry, a full batch of 16384 lines takes 256 KiB. It also sets how often
// writeShown() itself looks for cancellation.
constexpr qint64 kLinesAtOnce = 16 * 1024;
constexpr qint64 kRecordsAtOnce = 16 * 1024;

// Whether bytes are the same in every encoding and in UTF-8 and shown as they are:
// ASCII without control characters the views show as pictures.
bool isPlainAscii(const char *data, qint64 size)
{
    // Or-ing the bytes together keeps the top bit if a single byte had it, so one comparison after
    // the loop covers the whole run. An empty run counts as plain.
    uchar any = 0;
    bool picture = false;
    for (qint64 i = 0; i < size; ++i) {
        any |= uchar(data[i]);
        picture |= IsShownAsPicture(uchar(data[i]));
    }
    return any < 0x80 && !picture;
}

// The end of the last whole character within [0, size) of a text line's
// bytes that go on past size: a lead byte takes the byte after it, as the
// views count characters.
qint64 wholeCharacters(TextEncoding encoding, const char *data, qint64 size)
{
    // Cuts a piece so that no character is split between two separate decodes. The data must begin
    // at a character start, which holds because each piece begins where the cut before it ended.
    const auto *p = reinterpret_cast<const uchar *>(data);
    switch (encoding) {
    case TextEncoding::Latin1:
        return size;
    case TextEncoding::Utf8:
        // A lead byte among the last three whose sequence goes on past size.
        for (qint64 back = 1; back <= 3 && back <= size; ++back) {
            // Looks back over continuation bytes for the lead byte. If the bytes end in E4 B8, B8
            // is skipped and E4, two from the end, declares three bytes, so the cut falls at size
            // - 2. C0 and C1 count as single bytes because they never start a valid sequence, and
            // three continuation bytes in a row leave the size as it is.
            const uchar b = p[size - back];
            if ((b & 0xC0) == 0x80)
                continue;
            const qint64 declared = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
            return declared > back ? size - back : size;
        }
        return size;
    case TextEncoding::Gbk:
        break;
    }
    // GBK has to be walked from the start: a second byte can have the value of a lead byte, so
    // looking back from the end could not tell the two apart.
    qint64 pos = 0;
    while (pos < size) {
        const qint64 length = AnsiCharLength(p[pos]);
        if (pos + length > size)
            break;
        pos += length;
    }
    return pos;
}

} // namespace

// The file being written, or the text kept in memory, through a buffer of
// a block.
class LogSaveJob::Output final
{
public:
    Output(int fd, const WriteFaults &faults, const std::atomic<bool> &cancelled)
        : m_faults(faults), m_cancelled(cancelled)
    {
        m_sink.emplace(fd, faults, cancelled);
        reserve();
    }
    // Into memory, up to limit bytes.
    Output(QByteArray &text, qint64 limit, const WriteFaults &faults, const std::atomic<bool> &cancelled)
        : m_faults(faults), m_cancelled(cancelled)
    {
        m_sink.emplace(text, limit, faults, cancelled);
        reserve();
    }
    // Into a file moved aside at its size, looked at before every block:
    // a file grows past its size by a block at most.
    Output(RotatingFile &file, const WriteFaults &faults, const std::atomic<bool> &cancelled)
        : m_faults(faults), m_cancelled(cancelled), m_rotating(&file)
    {
        m_sink.emplace(file.fd(), faults, cancelled);
        reserve();
    }

    // Large pieces skip the buffer only while it is empty; otherwise they would reach the file
    // ahead of the bytes still waiting in it.
    bool append(const char *data, qint64 size)
    {
        if (m_buffer.empty() && size >= kBlock)
            return write(data, size);
        m_buffer.append(data, size_t(size));
        return maybeFlush();
    }
    // The buffer, to append to without a flush; maybeFlush() after.
    std::string &buffer() { return m_buffer; }
    bool maybeFlush() { return qint64(m_buffer.size()) < kBlock || flush(); }

    // The buffer is emptied even when the write failed, so those bytes are gone and a caller must
    // stop at the first false rather than try again.
    bool flush()
    {
        // Emptied, the buffer keeps its memory for the next block.
        const bool ok = write(m_buffer.data(), qint64(m_buffer.size()));
        m_buffer.clear();
        return ok;
    }

    bool cancelled() const { return m_sink->cancelled(); }
    int errorCode() const { return m_errorCode != 0 ? m_errorCode : m_sink->errorCode(); }
    bool tooLarge() const { return m_sink->tooLarge(); }

private:
    // Text is added a piece at a time before the size is checked, so the buffer may run past a
    // block. The extra 1 MiB leaves room for four output bytes for each of a piece's 262144 input
    // bytes without reallocating.
    void reserve() { m_buffer.reserve(size_t(kBlock + kPiece * 4)); }

    bool write(const char *data, qint64 size)
    {
        // An empty write, such as a last flush with nothing left, must not cause the file to be
        // prepared or moved aside.
        if (m_rotating && size > 0) {
            const int fd = m_rotating->fd();
            m_errorCode = m_rotating->prepare();
            if (m_errorCode != 0)
                return false;
            // A sink is bound to one descriptor, so a new one is built when prepare() leaves the
            // file with another. This is why the faults and the cancel flag are kept as members.
            if (m_rotating->fd() != fd)
                m_sink.emplace(m_rotating->fd(), m_faults, m_cancelled);
        }
        return m_sink->write(data, size);
    }

    const WriteFaults &m_faults;
    const std::atomic<bool> &m_cancelled;
    RotatingFile *m_rotating = nullptr;
    std::optional<BlockSink> m_sink;
    std::string m_buffer;
    int m_errorCode = 0;
};

// The capture's bytes and records, read a block at a time.
class LogSaveJob::Input final
{
public:
    explicit Input(const CaptureSnapshot &capture) : m_capture(capture), m_bytes(capture, kBlock) {}

    // Bytes [offset, offset + size) of the capture; valid until the next
    // call. Null when they cannot be read.
    const char *bytes(qint64 offset, qint64 size) { return m_bytes.bytes(offset, size); }

    // Serves records from a batch that starts at the index last missed, so walking upwards costs
    // one read per 16384 records. The index may be at most recordCount(), which gives an empty
    // batch and false.
    bool record(qint64 index, Capture::Record &record)
    {
        if (index < m_recordsFirst || index >= m_recordsFirst + qint64(m_records.size())) {
            m_records.resize(size_t(std::min(kRecordsAtOnce, m_capture.recordCount() - index)));
            m_recordsFirst = index;
            if (m_records.empty() || !m_capture.readRecords(index, m_records)) {
                // Without clearing, the next call would find its index inside the batch and hand
                // out records that were never read.
                m_records.clear();
                return false;
            }
        }
        record = m_records[size_t(index - m_recordsFirst)];
        return true;
    }

private:
    const CaptureSnapshot &m_capture;
    CaptureBlockReader m_bytes;
    std::vector<Capture::Record> m_records;
    qint64 m_recordsFirst = 0;
};

LogSaveJob::LogSaveJob(LogSaveRequest request, WriteFaults faults, std::function<void()> finished)
    : FileJob(std::move(finished)), m_request(std::move(request)), m_faults(faults)
{
    // The total is in capture bytes, the same measure m_done uses, not in bytes of output: labels,
    // hex cells and line breaks are not counted.
    if (m_request.content == LogSaveRequest::Content::Raw) {
        m_total = m_request.toOffset - m_request.fromOffset;
    } else if (m_request.lines.lineCount() > 0) {
        std::vector<LogLineEntry> first(1);
        std::vector<LogLineEntry> last(1);
        const qint64 lastLine = std::min(m_request.to.line, m_request.lines.lineCount() - 1);
        if (m_request.lines.readLines(m_request.from.line, first) && m_request.lines.readLines(lastLine, last))
            m_total = last[0].begin + last[0].size - first[0].begin;
    }
    start("log-save", [this] { return m_request.path.isEmpty() ? keepText() : writeFile(); });
}

LogSaveJob::LogSaveJob(LogSaveRequest request, RotatingFile &file, WriteFaults faults, std::function<void()> finished)
    : FileJob(std::move(finished)), m_request(std::move(request)), m_faults(faults)
{
    // The thread uses the file by reference, so the caller must keep it alive until the job has
    // been destroyed or has ended.
    start("log-autosave", [this, &file] { return appendTo(file); });
}

LogSaveJob::~LogSaveJob()
{
    // Has to happen here and not in the base class: the thread reads m_request and m_faults, which
    // are destroyed before the base destructor runs.
    stop();
}

LogSaveJob::Outcome LogSaveJob::keepText()
{
    QByteArray text;
    // Only a first guess, since labels and hex cells make the text longer than the capture bytes
    // it comes from; capping it at the limit avoids reserving memory that could never be used.
    text.reserve(std::min(m_total, m_request.textLimit));
    Output out(text, m_request.textLimit, m_faults, m_cancelled);
    Input in(m_request.capture);
    const bool ok = writeShown(out, in) && out.flush();
    // A false result alone does not tell why, so cancellation and the limit are asked for before
    // the failure is put down to reading. The text is handed over only after all three checks, so
    // m_text stays empty otherwise.
    if (out.cancelled())
        return Outcome::Cancelled;
    if (out.tooLarge())
        return Outcome::TooLarge;
    if (!ok)
        return Outcome::ReadFailed;
    m_text = std::move(text);
    return Outcome::Saved;
}

LogSaveJob::Outcome LogSaveJob::writeFile()
{
    // Raw of sent chunks alone, say: no file rather than an empty one.
    return writeCompleteFile(
        m_request.path, Outcome::Saved,
        [this](int fd, int &errorCode) {
            Output out(fd, m_faults, m_cancelled);
            Input in(m_request.capture);
            const bool raw = m_request.content == LogSaveRequest::Content::Raw;
            const bool ok = (raw ? writeRaw(out, in) : writeShown(out, in)) && out.flush();
            // Taken after the flush, because the last write may be the one that fails.
            errorCode = out.errorCode();
            return ok;
        },
        Outcome::Empty);
}

LogSaveJob::Outcome LogSaveJob::appendTo(RotatingFile &file)
{
    // Preparing up front lets a file that cannot be opened be told from one that fails later, when
    // Output prepares it again before each block.
    m_errorCode = file.prepare();
    if (m_errorCode != 0)
        return Outcome::OpenFailed;
    Output out(file, m_faults, m_cancelled);
    Input in(m_request.capture);
    const bool raw = m_request.content == LogSaveRequest::Content::Raw;
    bool ok = raw ? writeRaw(out, in) : writeShown(out, in);
    // writeShown() puts breaks only between lines, so the last line gets its own here and the next
    // append starts on a fresh line. Raw bytes must stay as they were captured.
    if (ok && !raw)
        out.buffer() += '\n';
    ok = ok && out.flush();
    m_errorCode = out.errorCode();
    if (out.cancelled())
        return Outcome::Cancelled;
    if (!ok)
        return m_errorCode != 0 ? Outcome::WriteFailed : Outcome::ReadFailed;
    return Outcome::Saved;
}

bool LogSaveJob::writeShown(Output &out, Input &in)
{
    const LogSaveRequest &request = m_request;
    const qint64 lastLine = std::min(request.to.line, request.lines.lineCount() - 1);
    // A range that starts past the last line is not an error; it just writes nothing.
    if (lastLine < request.from.line)
        return true;
    ChunkLabel label = request.label;
    const bool labelled = !label.isEmpty();
    // One space longer than the blank label, to match the space that follows a real label, so that
    // continuation lines align with the first line of their record.
    const std::string blank = label.blank().toStdString() + ' ';
    QStringDecoder decoder = DecoderOf(request.encoding);
    constexpr quint32 kBitsMask = ~quint32(0) >> LogLineEntry::kRecordShift;

    std::vector<LogLineEntry> entries;
    qint64 record = request.firstRecord;
    qint64 start = -1;
    for (qint64 first = request.from.line; first <= lastLine; first += qint64(entries.size())) {
        entries.resize(size_t(std::min(kLinesAtOnce, lastLine + 1 - first)));
        if (!request.lines.readLines(first, entries))
            return false;
        if (start < 0)
            start = entries.front().begin;
        for (size_t i = 0; i < entries.size(); ++i) {
            const LogLineEntry &entry = entries[i];
            const qint64 line = first + qint64(i);
            // The entry holds only the low 29 bits of its record's number, so the distance is
            // taken modulo 2^29. With record at 5 and bits of 8, the step is 1 + ((8 - 6) & mask)
            // = 3, which lands on 8 and passes the empty records 6 and 7. The first line is left
            // out, so firstRecord must already be the record it belongs to.
            if (line > request.from.line) {
                out.buffer() += '\n';
                // The next record whose number has the line's low bits.
                if (entry.isFirstOfRecord())
                    record += 1 + ((qint64(entry.recordBits()) - (record + 1)) & qint64(kBitsMask));
            }
            if (labelled) {
                Capture::Record chunk;
                if (!entry.isFirstOfRecord()) {
                    out.buffer() += blank;
                } else if (in.record(record, chunk)) {
                    out.buffer() += label
                                        .text(chunk.timeUs, request.sourceTexts.value(qsizetype(chunk.source)),
                                              chunk.kind, request.receivedMarks.value(chunk.source))
                                        .toStdString();
                    out.buffer() += ' ';
                } else {
                    return false;
                }
            }

            const bool hex = entry.isHex();
            const HexColumns &hexColumns = request.hexColumns;
            const qint64 columns = hex ? hexColumns.columnsOf(entry.size) : qint64(entry.size);
            // The selection's columns cut only its first and last lines. Both are clamped to the
            // line, so a start at column 10 of a 4-byte text line becomes 4 and yields an empty
            // piece rather than a read past the line.
            const qint64 begin = line == request.from.line ? std::min(request.from.column, columns) : 0;
            const qint64 end = line == request.to.line ? std::clamp(request.to.column, begin, columns) : columns;
            if (hex) {
                // Columns [begin, end): whole bytes a piece at a time; a
                // selection may start or end inside a byte's cells.
                const qint64 endByte = hexColumns.bytesBefore(end);
                for (qint64 byte = hexColumns.byteAt(begin); byte < endByte;) {
                    const qint64 bytes = std::min(kPiece, endByte - byte);
                    const char *data = in.bytes(entry.begin + byte, bytes);
                    if (!data)
                        return false;
                    std::string &buffer = out.buffer();
                    const size_t held = buffer.size();
                    // Grown to the most these bytes can take, then cut to what was written, which
                    // is less when the selection starts or ends inside a byte's cells.
                    buffer.resize(held + size_t(bytes * hexColumns.cellsPerByte()));
                    const qint64 written = hexColumns.write(buffer.data() + held, data, byte, bytes, begin, end);
                    buffer.resize(held + size_t(written));
                    if (!out.maybeFlush())
                        return false;
                    byte += bytes;
                    m_done.store(entry.begin + byte - start, std::memory_order_relaxed);
                }
            } else {
                for (qint64 at = begin; at < end;) {
                    qint64 length = std::min(kPiece, end - at);
                    const char *data = in.bytes(entry.begin + at, length);
                    if (!data)
                        return false;
                    // Only a piece with more of the line after it is cut back. If 262144 bytes end
                    // with two bytes of a three-byte character, 262142 are taken and the next
                    // piece starts at its lead byte. The minimum of 1 guarantees that the loop
                    // moves on.
                    if (at + length < end)
                        length = std::max<qint64>(1, wholeCharacters(request.encoding, data, length));
                    // Plain ASCII is already its own UTF-8, so it is copied directly and spared
                    // the conversion to UTF-16 and back.
                    if (isPlainAscii(data, length)) {
                        out.buffer().append(data, size_t(length));
                    } else {
                        QString text = TextOfBytes(QByteArrayView(data, length), request.encoding, decoder);
                        ShowControlPictures(text);
                        const QByteArray utf8 = text.toUtf8();
                        out.buffer().append(utf8.constData(), size_t(utf8.size()));
                    }
                    if (!out.maybeFlush())
                        return false;
                    at += length;
                    m_done.store(entry.begin + at - start, std::memory_order_relaxed);
                }
            }
            // Empty lines too fill the buffer.
            if (!out.maybeFlush())
                return false;
        }
        if (out.cancelled())
            return false;
        // Brings the progress to the end of the batch, including empty lines, which store none of
        // their own.
        m_done.store(entries.back().begin + entries.back().size - start, std::memory_order_relaxed);
    }
    return true;
}

// Merges the wanted records into runs before writing. Records at [0, 100), [100, 250) and [300,
// 400) give two runs, [0, 250) and [300, 400). Both runs start out empty at 0, so the first call
// to writeRun() may have nothing to write.
bool LogSaveJob::writeRaw(Output &out, Input &in)
{
    const LogSaveRequest &request = m_request;
    const qint64 lastRecord = std::min(request.lastRecord, request.capture.recordCount() - 1);
    // Chunks next to each other in the capture go out as one run.
    qint64 runBegin = 0;
    qint64 runEnd = 0;
    const auto writeRun = [&] {
        for (qint64 at = runBegin; at < runEnd;) {
            const qint64 length = std::min(kBlock, runEnd - at);
            const char *data = in.bytes(at, length);
            if (!data || !out.append(data, length))
                return false;
            at += length;
            m_done.store(at - request.fromOffset, std::memory_order_relaxed);
        }
        return true;
    };
    for (qint64 index = request.firstRecord; index <= lastRecord; ++index) {
        Capture::Record record;
        if (!in.record(index, record))
            return false;
        if (!LogSaveRequest::rawTakes(record, request.sources))
            continue;
        // Clips the record to the requested offsets, so the first and last may be taken in part;
        // empty records and those wholly outside are dropped without breaking the current run.
        const qint64 begin = std::max(record.offset, request.fromOffset);
        const qint64 end = std::min(record.offset + record.size, request.toOffset);
        if (begin >= end)
            continue;
        // A gap ends the run: what has been gathered must go out before runBegin moves, or those
        // bytes would be lost.
        if (begin != runEnd) {
            if (!writeRun())
                return false;
            runBegin = begin;
        }
        runEnd = end;
        if (index % kRecordsAtOnce == 0 && out.cancelled())
            return false;
    }
    // The loop writes a run only when a later record starts elsewhere, so the last one is still
    // waiting here.
    return writeRun();
}
