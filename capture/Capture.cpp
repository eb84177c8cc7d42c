/*
 * Keeps one page's log as a single run of bytes, with a record for each chunk. append() gives a
 * chunk the next offset, enters its record in the mapped record file (or in memory) and hands its
 * bytes to the writer, while m_pending holds a shared copy until they are written. bytes() and
 * snapshot() combine the two places: the data file as far as the writer has got, m_pending beyond
 * that. clear() passes the writer, files and queue to a janitor thread as one Generation, and
 * start() opens the next. The writer's callbacks carry the generation they were made for, so late
 * news from a cleared one is ignored.
 */
#include "Capture.h"

#include "CaptureFolder.h"
#include "CaptureSnapshot.h"
#include "FileError.h"
#include "RecordEntry.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace {

// How long a few small chunks may wait in memory to be written together.
constexpr int kKickMs = 10;
// How long a clear that starts logging again waits for the old files to go.
constexpr std::chrono::seconds kFreeingWait{2};
// The most bytes one record holds: its size on file has 32 bits.
constexpr qint64 kMaxRecordSize = std::numeric_limits<decltype(RecordEntry::size)>::max();

// Wall-clock time, which can be set back while running: the order of records rests on their index,
// not on this.
qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Each kind is listed, with no default, so that a compiler can point out a new one. Kinds without
// a text of their own fall through to the general line with the system's wording.
QString reasonOf(int code)
{
    switch (FileErrorKindOf(code)) {
    case FileErrorKind::DiskFull:
        return QStringLiteral("磁盘空间不足");
    case FileErrorKind::NoAddressSpace:
        return QStringLiteral("地址空间不足，无法映射缓存文件");
    case FileErrorKind::NoPermission:
    case FileErrorKind::NoFolder:
    case FileErrorKind::Other:
        break;
    }
    return QStringLiteral("无法写入缓存文件（%1）").arg(SystemErrorText(code));
}

} // namespace

Capture::Capture(QObject *parent)
    : QObject(parent), m_folder(std::make_unique<CaptureFolder>()),
      m_settings(std::make_shared<CaptureWriterSettings>())
{
    // Takes up id 0, which stands for no source, in the three lists indexed by id; real sources
    // start at 1.
    m_sources.append(QString());
    m_sourceLocals.append(QString());
    m_sourceTransports.push_back(Transport::Tcp);
    m_kick.setSingleShot(true);
    m_kick.setInterval(kKickMs);
    connect(&m_kick, &QTimer::timeout, this, [this] {
        if (m_current.writer)
            m_current.writer->kick();
    });
    start();
}

Capture::~Capture()
{
    // The live queue is kept outside m_current, so it is moved in to be freed with the rest.
    m_current.pending = std::move(m_pending);
    dispose(std::move(m_current));
    {
        std::lock_guard lock(m_leftoversMutex);
        // Set after dispose() has queued the last generation and made sure that the thread exists,
        // so join() below is valid. The folder, a member, goes after this body, once the janitor
        // has finished with its files.
        m_ending = true;
    }
    m_leftoversWake.notify_one();
    m_janitor.join();
}

void Capture::removeLeftovers()
{
    pthread_setname_np(pthread_self(), "capture-janitor");
    std::unique_lock lock(m_leftoversMutex);
    for (;;) {
        m_leftoversWake.wait(lock, [this] { return m_ending || !m_leftovers.empty(); });
        // Tests the list, not m_ending: at the end, whatever is still queued is removed before the
        // thread returns.
        if (m_leftovers.empty())
            return;
        Generation old = std::move(m_leftovers.front());
        m_leftovers.pop_front();
        // Covers the time when the list is already empty but the files taken from it still exist;
        // without it waitForLeftovers() would return too early.
        m_removing = true;
        // The slow work runs unlocked, so that dispose() does not hold up the capture's thread.
        lock.unlock();
        // The writer goes first, as it still holds a descriptor of the data file removed next.
        old.writer.reset();
        old.data.remove();
        old.records.remove();
        old.pending.clear();
        lock.lock();
        m_removing = false;
        if (m_leftovers.empty())
            m_leftoversGone.notify_all();
    }
}

void Capture::waitForLeftovers()
{
    std::unique_lock lock(m_leftoversMutex);
    // A timeout is not told apart from success: clear() goes on either way, and start() looks at
    // the free space itself.
    m_leftoversGone.wait_for(lock, kFreeingWait, [this] { return m_leftovers.empty() && !m_removing; });
}

QString Capture::fileName(const QString &name) const
{
    // The generation in the name keeps new files apart from old ones that the janitor may still be
    // removing: data-1 can exist beside data-2.
    return m_folder->filePath(QStringLiteral("%1-%2").arg(name).arg(m_generation));
}

void Capture::start()
{
    // Raised before anything can fail, so callbacks of the previous writer are out of date even if
    // this start stops early.
    ++m_generation;
    m_recordCount = 0;
    m_keyLogLines = 0;
    m_size = 0;
    m_stopReason.clear();
    if (!m_folder->isValid()) {
        stop(reasonOf(errno ? errno : EACCES));
        return;
    }
    if (m_settings->bytesFree(m_folder->path()) < m_settings->freeSpaceFloor.load()) {
        stop(reasonOf(ENOSPC));
        return;
    }

    const QString dataPath = fileName(QStringLiteral("data"));
    // This descriptor is for the writer; the same file is mapped for reading below, so it has to
    // be created first. Starting empty and appending keeps a byte's place in the file equal to its
    // offset in the capture.
    const int fd =
        ::open(QFile::encodeName(dataPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        stop(reasonOf(errno));
        return;
    }
    if (!m_current.data.open(dataPath, MappedFile::Access::Read)
        || !m_current.records.open(fileName(QStringLiteral("records")), MappedFile::Access::ReadWrite)) {
        // Saved first, since close() may change errno.
        const int code = errno;
        ::close(fd);
        stop(reasonOf(code));
        return;
    }
    const quint64 generation = m_generation;
    // Both callbacks only post to the capture's thread, so its state needs no lock against the
    // writer. They hold a copy of the generation, as m_generation will have moved on after a
    // clear.
    m_current.writer = std::make_unique<CaptureWriter>(
        fd, dataPath, m_settings,
        [this, generation] {
            QMetaObject::invokeMethod(
                this, [this, generation] { writerCaughtUp(generation); }, Qt::QueuedConnection);
        },
        [this, generation](int code) {
            QMetaObject::invokeMethod(
                this, [this, generation, code] { writerFailed(generation, code); }, Qt::QueuedConnection);
        });
}

void Capture::stop(const QString &reason)
{
    // The first reason stands until start() clears it, which makes the signal come once per stop.
    // The reason must not be empty, because an empty one means logging is on.
    if (!m_stopReason.isEmpty())
        return;
    m_stopReason = reason;
    emit loggingStopped(reason);
}

void Capture::writerFailed(quint64 generation, int code)
{
    if (generation == m_generation)
        stop(reasonOf(code));
}

void Capture::writerCaughtUp(quint64 generation)
{
    if (generation != m_generation || !m_waitingForWriter)
        return;
    m_waitingForWriter = false;
    emit caughtUp();
}

bool Capture::isBehind()
{
    // Without a writer nothing would ever report catching up, so the caller must not be told to
    // pause.
    if (!m_current.writer || !m_current.writer->isBehind())
        return false;
    m_waitingForWriter = true;
    return true;
}

bool Capture::append(const QByteArray &bytes, Kind kind, quint32 source)
{
    if (!isNote(kind) && !isLogging())
        return false;
    // A record's size is 32 bits on file: a larger chunk is logged as
    // records of at most that many bytes, one after the other.
    const qint64 records = std::max<qint64>(1, (bytes.size() + kMaxRecordSize - 1) / kMaxRecordSize);
    // Once the record file has no room, records stay in memory: only the
    // views' own notes come after that, until the next clear.
    const bool onFile = m_memoryRecords.empty() && m_current.records.isOpen()
        && m_current.records.reserve((m_recordCount + records) * qint64(sizeof(RecordEntry)));
    if (!onFile && m_memoryRecords.empty() && m_current.records.isOpen()) {
        // Its handler may append a note of its own before this record.
        stop(reasonOf(errno));
        if (!isNote(kind))
            return false;
    }
    // Bytes the data file's mapping could not reach would never be read
    // back: logging stops first, saying why.
    if (isLogging() && m_size + bytes.size() > m_current.data.capacity()) {
        stop(reasonOf(ENOMEM));
        if (!isNote(kind))
            return false;
    }

    if (isWire(kind)) {
        if (source >= m_sourceWire.size())
            m_sourceWire.resize(size_t(source) + 1);
        m_sourceWire[source] = true;
    } else if (kind == Kind::KeyLog) {
        ++m_keyLogLines;
        // Lines of connections not noted as open are logged but not kept for after a clear.
        if (m_openConnections.contains(source))
            m_openKeyLogs[source].append(bytes);
    }
    dropWritten();
    const qint64 timeUs = nowUs();
    // An empty chunk still makes one record, of size 0. A chunk of 5,000,000,000 bytes makes two:
    // 4,294,967,295 bytes from its start, then the remaining 705,032,705.
    for (qint64 i = 0; i < records; ++i) {
        const qint64 from = i * kMaxRecordSize;
        const Record record{m_size + from, std::min(kMaxRecordSize, bytes.size() - from), timeUs, source, kind};
        if (onFile) {
            auto *entries = reinterpret_cast<RecordEntry *>(m_current.records.data());
            // The source shares 32 bits with the kind, which has the low kKindBits, so an id must
            // fit in the bits left. recordOf() takes them apart again.
            entries[m_recordCount] = {record.offset, record.timeUs, quint32(record.size),
                                      (source << kKindBits) | quint32(kind)};
            m_fileRecords = m_recordCount + 1;
        } else {
            m_memoryRecords.push_back(record);
        }
        ++m_recordCount;
    }
    if (!bytes.isEmpty()) {
        // Kept even when logging has stopped: a note's bytes then go to no file, and this is the
        // only place to read them from.
        m_pending.push_back({m_size, bytes});
        // A running timer is left alone; restarting it for each chunk would let a steady stream
        // put off the kick again and again.
        if (isLogging() && m_current.writer->push(bytes) && !m_kick.isActive())
            m_kick.start();
    }
    m_size += bytes.size();
    emit appended();
    return true;
}

Capture::Record Capture::record(qint64 index) const
{
    if (index < 0 || index >= m_recordCount)
        return {m_size, 0, 0, 0, Kind::Received};
    // With 1000 records on file, index 1002 is m_memoryRecords[2].
    if (index >= m_fileRecords)
        return m_memoryRecords[size_t(index - m_fileRecords)];
    return recordOf(reinterpret_cast<const RecordEntry *>(m_current.records.data())[index]);
}

Capture::Record Capture::recordOf(const RecordEntry &entry)
{
    return {entry.offset, qint64(entry.size), entry.timeUs, entry.sourceAndKind >> kKindBits,
            Kind(entry.sourceAndKind & ((1u << kKindBits) - 1))};
}

CaptureSnapshot Capture::snapshot() const
{
    CaptureSnapshot snapshot;
    // Read once, before the queue is copied: a chunk is then either wholly in the file or in the
    // copy. Should the writer advance meanwhile, some bytes are merely in both.
    const qint64 written = writtenBytes();
    snapshot.m_recordCount = m_recordCount;
    snapshot.m_size = m_size;
    snapshot.m_keyLogLines = m_keyLogLines;
    snapshot.m_fileRecords = m_fileRecords;
    snapshot.m_memoryRecords = m_memoryRecords;
    snapshot.m_written = written;
    // Opened here, so a clear that removes the files later leaves them readable.
    snapshot.m_data = openForReading(m_current.data.path());
    snapshot.m_records = openForReading(m_current.records.path());
    for (const Pending &pending : m_pending) {
        if (pending.offset + pending.bytes.size() > written)
            snapshot.m_pending.push_back({pending.offset, pending.bytes});
    }
    return snapshot;
}

void Capture::dropWritten()
{
    // Bytes the writer has written are read from the file from now on.
    const qint64 written = m_current.writer ? m_current.writer->written() : 0;
    // A chunk leaves only when its last byte is written. With 100 bytes written, one covering 60
    // to 140 stays, so that a read of it finds it in one piece.
    while (!m_pending.empty() && m_pending.front().offset + m_pending.front().bytes.size() <= written)
        m_pending.pop_front();
}

// The range must lie within one appended chunk, as a record's does: in the queue, neighbouring
// chunks are not contiguous in memory.
QByteArrayView Capture::bytes(qint64 offset, qint64 size) const
{
    if (size <= 0)
        return {};
    const qint64 end = offset + size;
    if (end > m_readable && m_current.writer) {
        // The mapping reaches to a page's end; only what the writer has
        // written is read from it.
        const qint64 written = m_current.writer->written();
        // Maps up to everything written, not just to end, so that later reads below that point
        // skip this step.
        if (end <= written && m_current.data.mapTo(written))
            m_readable = written;
    }
    if (end <= m_readable)
        return QByteArrayView(m_current.data.data() + offset, size);
    // Finds the first chunk starting after offset; the one before it holds the byte. With chunks
    // at 0, 10 and 25, offset 12 finds 25, steps back to 10 and reads from 2 bytes in.
    const auto it = std::upper_bound(m_pending.begin(), m_pending.end(), offset,
                                     [](qint64 at, const Pending &pending) { return at < pending.offset; });
    if (it == m_pending.begin())
        return {};
    const Pending &pending = *(it - 1);
    return QByteArrayView(pending.bytes.constData() + (offset - pending.offset), size);
}

quint32 Capture::sourceId(const QString &text, const QString &localText, Transport transport)
{
    /* The sources of one listening page share its own end: one copy of
       that text serves them all, where each connection's own would cost
       an allocation a source. */
    if (localText != m_lastSourceLocal)
        m_lastSourceLocal = localText;
    const std::pair<QString, QString> key(text, m_lastSourceLocal);
    const auto found = m_sourceIds.constFind(key);
    if (found != m_sourceIds.constEnd())
        return *found;
    // The id is the index that the lists are about to give this source, so they must grow
    // together. clear() leaves them alone, and ids stay valid through it.
    const auto id = quint32(m_sources.size());
    m_sources.append(text);
    m_sourceLocals.append(m_lastSourceLocal);
    m_sourceTransports.push_back(transport);
    m_sourceIds.insert(key, id);
    m_sourcesByText.insert(text, id);
    return id;
}

QSet<quint32> Capture::sourceIdsOf(const QSet<QString> &texts)
{
    QSet<quint32> ids;
    for (const QString &text : texts) {
        // A line break marks a text from oneSourceText(). Such a pair not seen yet adds nothing,
        // unlike a plain peer text, which is registered below.
        if (const qsizetype split = text.indexOf(QLatin1Char('\n')); split >= 0) {
            const auto found = m_sourceIds.constFind({text.left(split), text.mid(split + 1)});
            if (found != m_sourceIds.constEnd())
                ids.insert(*found);
            continue;
        }
        if (!m_sourcesByText.contains(text))
            sourceId(text);
        // Equal keys lie next to each other in a QMultiHash, so the walk ends at the first
        // different one.
        for (auto it = m_sourcesByText.constFind(text); it != m_sourcesByText.constEnd() && it.key() == text; ++it)
            ids.insert(it.value());
    }
    return ids;
}

QString Capture::sourceText(quint32 id) const
{
    return m_sources.value(qsizetype(id));
}

QString Capture::sourceLocalText(quint32 id) const
{
    return m_sourceLocals.value(qsizetype(id));
}

Capture::Transport Capture::sourceTransport(quint32 id) const
{
    return id < m_sourceTransports.size() ? m_sourceTransports[id] : Transport::Tcp;
}

bool Capture::sourceCarriesWire(quint32 id) const
{
    // The list reaches only to the highest source that had wire records, so a valid id can lie
    // past its end.
    return id < m_sourceWire.size() && m_sourceWire[id];
}

void Capture::noteConnection(quint32 source, ConnectionStep step)
{
    if (step == ConnectionStep::Opened && m_openConnections.contains(source))
        return;
    const qint64 timeUs = nowUs();
    // Followed while logging has stopped too, for the clear that starts it again.
    if (step == ConnectionStep::Opened)
        m_openConnections.insert(source, timeUs);
    else {
        m_openConnections.remove(source);
        m_openKeyLogs.remove(source);
    }
    if (isLogging())
        m_connectionEvents.push_back({m_recordCount, timeUs, source, step});
}

void Capture::keepOpenConnections()
{
    m_connectionEvents.clear();
    for (auto it = m_openConnections.cbegin(); it != m_openConnections.cend(); ++it)
        m_connectionEvents.push_back({0, it.value(), it.key(), ConnectionStep::Opened});
    // The hash gives the connections in no useful order.
    std::sort(m_connectionEvents.begin(), m_connectionEvents.end(),
              [](const ConnectionEvent &a, const ConnectionEvent &b) { return a.timeUs < b.timeUs; });
}

void Capture::clear()
{
    // Nothing was logged, so the files and writer serve on, and there are no key-log lines to
    // append again.
    if (m_recordCount == 0 && isLogging()) {
        keepOpenConnections();
        emit cleared();
        return;
    }
    const bool waited = m_waitingForWriter;
    const bool stopped = !isLogging();
    m_waitingForWriter = false;
    if (m_current.writer)
        m_current.writer->abandon();
    m_current.pending = std::move(m_pending);
    dispose(std::move(m_current));
    m_current = Generation();
    // Left at its old value, it would let bytes() read past what the new file has mapped.
    m_readable = 0;
    m_pending = {};
    m_memoryRecords.clear();
    m_fileRecords = 0;
    keepOpenConnections();
    /* Logging stopped for want of space is to start again with the space
       this clear frees; looked at before the files are gone, the disk
       still seems full, and logging would stop again at once. */
    if (stopped)
        waitForLeftovers();
    start();
    // Appended again, each adding itself back to what is kept.
    const QHash<quint32, QList<QByteArray>> keyLogs = std::exchange(m_openKeyLogs, {});
    // Walks the lists taken out of m_openKeyLogs, since append() changes that member.
    for (auto it = keyLogs.cbegin(); it != keyLogs.cend(); ++it) {
        for (const QByteArray &line : it.value())
            append(line, Kind::KeyLog, it.key());
    }
    emit cleared();
    // The old writer's own report is now ignored as out of date, so input paused by isBehind()
    // would otherwise never resume.
    if (waited)
        emit caughtUp();
}

// The names "data" and "records" belong to the capture's own files and could collide here. The
// file comes back unopened when the folder is not valid, so callers have to check it.
MappedFile Capture::createFile(const QString &name)
{
    MappedFile file;
    if (m_folder->isValid())
        file.open(m_folder->filePath(QStringLiteral("%1-%2").arg(name).arg(++m_nextFile)),
                  MappedFile::Access::ReadWrite);
    return file;
}

void Capture::disposeFile(MappedFile file)
{
    Generation leftover;
    // Any slot of a Generation would do: one without a writer is removed by the janitor in the
    // same way.
    leftover.records = std::move(file);
    dispose(std::move(leftover));
}

void Capture::dispose(Generation generation)
{
    // Started on the first leftover: most captures are never cleared
    // before the end, and an idle window keeps no thread for them.
    if (!m_janitor.joinable())
        m_janitor = std::thread([this] { removeLeftovers(); });
    {
        std::lock_guard lock(m_leftoversMutex);
        m_leftovers.push_back(std::move(generation));
    }
    m_leftoversWake.notify_one();
}

void Capture::setWriteDelay(std::chrono::milliseconds delay)
{
    m_settings->writeDelayMs = int(delay.count());
}

void Capture::setWriteFailure(int errorCode)
{
    m_settings->failWith = errorCode;
}

void Capture::setDiskSize(qint64 bytes)
{
    m_settings->diskSize = bytes;
}

void Capture::setFreeSpaceFloor(qint64 bytes)
{
    // start() compares with this too, so a capture stopped for want of space is judged by the new
    // floor at its next clear().
    m_settings->freeSpaceFloor = bytes;
}

void Capture::setWaterMarks(qint64 high, qint64 low)
{
    m_settings->highWater = high;
    m_settings->lowWater = low;
}

qint64 Capture::writtenBytes() const
{
    // With no writer this is 0, which makes snapshot() take the whole queue.
    return m_current.writer ? m_current.writer->written() : 0;
}
