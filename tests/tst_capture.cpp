#include "AnsiText.h"
#include "Capture.h"
#include "CaptureFolder.h"
#include "CaptureSnapshot.h"
#include "LogDocument.h"
#include "RandomChunks.h"
#include "RemovedFileCloses.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <limits>
#include <memory>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Chunks go into a capture as a page puts them there and come back out of
// it, and out of the text and hex views that show it, exactly: first while
// the writer may still hold them, then from the file once it has written
// them.
class tst_Capture final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // First: the sweep runs when a run makes its first capture.
    void leftoversOfEndedRunsRemoved();
    void roundTrip_data();
    void roundTrip();
    void sourceFilter_data();
    void sourceFilter();
    void takenInTurnByTurn_data();
    void takenInTurnByTurn();
    void oneClearFreesAFullDisk_data();
    void oneClearFreesAFullDisk();
    void clearedSnapshotClosedElsewhere();
    void recordOutOfRange_data();
    void recordOutOfRange();
    void chunkOf4GiBOrMoreSplitIntoRecords();
    void connectionSteps();
    void logsUnderAddressSpaceLimit_data();
    void logsUnderAddressSpaceLimit();
    void noAddressSpaceSaysSo();
    void stopsWhereItsAddressSpaceEnds();
};

void tst_Capture::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_Capture::cleanupTestCase()
{
    // Every capture has removed its files, and the folder they were in.
    QVERIFY(!QFileInfo::exists(CaptureFolder::root()));
}

void tst_Capture::leftoversOfEndedRunsRemoved()
{
    // A capture whose program has ended, its lock naming a process that is
    // gone; and one whose program (this one) still holds its lock.
    const QString root = CaptureFolder::root();
    const QString ended = root + QStringLiteral("/ended-1");
    const QString running = root + QStringLiteral("/running-1");
    QVERIFY(QDir().mkpath(ended));
    QVERIFY(QDir().mkpath(running));
    QFile(ended + QStringLiteral("/data-1")).open(QIODevice::WriteOnly);
    QFile(running + QStringLiteral("/data-1")).open(QIODevice::WriteOnly);

    // A plain fork: QProcess's vfork-like clone runs ThreadSanitizer's
    // interceptors in a child that shares the parent's memory.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    QVERIFY(gone > 0);
    QCOMPARE(::waitpid(gone, nullptr, 0), gone);
    const qint64 gonePid = gone;
    QByteArray lockText;
    {
        QLockFile model(ended + QStringLiteral(".lock"));
        QVERIFY(model.tryLock(0));
        QFile file(ended + QStringLiteral(".lock"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        lockText = file.readAll();
    }
    QList<QByteArray> lines = lockText.split('\n');
    lines[0] = QByteArray::number(gonePid);
    QFile lock(ended + QStringLiteral(".lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(lines.join('\n'));
    lock.close();
    QLockFile held(running + QStringLiteral(".lock"));
    held.setStaleLockTime(0);
    QVERIFY(held.tryLock(0));

    {
        Capture first;
        QVERIFY(first.isLogging());
        QVERIFY(!QFileInfo::exists(ended));
        QVERIFY(!QFileInfo::exists(ended + QStringLiteral(".lock")));
        QVERIFY(QFileInfo::exists(running + QStringLiteral("/data-1")));
    }
    held.unlock();
    QVERIFY(QDir(running).removeRecursively());
}

void tst_Capture::roundTrip_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("maxSize");

    QTest::newRow("empty and tiny") << 500 << 3;
    QTest::newRow("short") << 3000 << 80;
    QTest::newRow("large") << 24 << 300000;
}

void tst_Capture::roundTrip()
{
    QFETCH(int, count);
    QFETCH(int, maxSize);

    const QByteArrayList chunks = randomChunks(count, maxSize, quint32(count * 7919 + maxSize));
    Capture capture;
    LogDocument text;
    LogDocument hex;
    text.setCapture(&capture, LogDocument::Presentation::Text);
    hex.setCapture(&capture, LogDocument::Presentation::Hex);
    const quint32 source = capture.sourceId(QStringLiteral("127.0.0.1:5000"));
    qint64 total = 0;
    for (const QByteArray &chunk : chunks) {
        QVERIFY(capture.append(chunk, Capture::Kind::Received, source));
        total += chunk.size();
    }
    // A note of the text log is shown there alone.
    QVERIFY(capture.append("note", Capture::Kind::TextNote));
    text.update();
    hex.update();

    const QString shownText = expectedText(chunks) + QStringLiteral("\nnote");
    const QString shownHex = expectedHex(chunks);
    QCOMPARE(text.toPlainText(), shownText);
    QCOMPARE(hex.toPlainText(), shownHex);

    // Once written, the same from the file, to documents made afresh.
    QTRY_COMPARE(capture.writtenBytes(), total + 4);
    LogDocument textAgain;
    LogDocument hexAgain;
    textAgain.setCapture(&capture, LogDocument::Presentation::Text);
    hexAgain.setCapture(&capture, LogDocument::Presentation::Hex);
    textAgain.update();
    hexAgain.update();
    QCOMPARE(textAgain.toPlainText(), shownText);
    QCOMPARE(hexAgain.toPlainText(), shownHex);

    QCOMPARE(capture.recordCount(), qint64(chunks.size() + 1));
    for (qint64 i = 0; i < capture.recordCount() - 1; ++i) {
        const Capture::Record record = capture.record(i);
        QCOMPARE(record.kind, Capture::Kind::Received);
        QCOMPARE(capture.sourceText(record.source), QStringLiteral("127.0.0.1:5000"));
        QVERIFY(capture.bytes(record.offset, record.size) == chunks[i]);
    }
    QCOMPARE(capture.record(chunks.size()).kind, Capture::Kind::TextNote);
}

void tst_Capture::sourceFilter_data()
{
    QTest::addColumn<int>("presentation");
    QTest::addColumn<QString>("all");
    QTest::addColumn<QString>("filtered");

    QTest::newRow("text") << int(LogDocument::Presentation::Text) << QStringLiteral("A1\nnote\nB1\nA2\nB2")
                          << QStringLiteral("A1\nnote\nA2");
    QTest::newRow("hex") << int(LogDocument::Presentation::Hex) << QStringLiteral("4131\n6E6F7465\n4231\n4132\n4232")
                         << QStringLiteral("4131\n6E6F7465\n4132");
}

// Received chunks of other sources are hidden, notes stay, and a chunk
// appended while filtered keeps to the filter.
void tst_Capture::sourceFilter()
{
    QFETCH(int, presentation);
    QFETCH(QString, all);
    QFETCH(QString, filtered);

    Capture capture;
    LogDocument view;
    view.setCapture(&capture, LogDocument::Presentation(presentation));
    const quint32 a = capture.sourceId(QStringLiteral("127.0.0.1:1"));
    const quint32 b = capture.sourceId(QStringLiteral("127.0.0.1:2"));
    const bool hex = presentation == int(LogDocument::Presentation::Hex);
    QVERIFY(capture.append("A1", Capture::Kind::Received, a));
    QVERIFY(capture.append("note", hex ? Capture::Kind::HexNote : Capture::Kind::TextNote));
    QVERIFY(capture.append("B1", Capture::Kind::Received, b));

    view.setSourceFilter({a});
    QVERIFY(capture.append("A2", Capture::Kind::Received, a));
    QVERIFY(capture.append("B2", Capture::Kind::Received, b));
    view.update();
    QCOMPARE(view.toPlainText(), filtered);

    view.setSourceFilter({});
    view.update();
    QCOMPARE(view.toPlainText(), all);
}

void tst_Capture::takenInTurnByTurn_data()
{
    QTest::addColumn<int>("presentation");
    QTest::addColumn<qint64>("budget");

    QTest::newRow("text, a few bytes a call") << int(LogDocument::Presentation::Text) << qint64(100);
    QTest::newRow("text, an odd step") << int(LogDocument::Presentation::Text) << qint64(4093);
    QTest::newRow("text, large steps") << int(LogDocument::Presentation::Text) << qint64(1 << 20);
    QTest::newRow("hex, a record a call") << int(LogDocument::Presentation::Hex) << qint64(1);
}

void tst_Capture::takenInTurnByTurn()
{
    QFETCH(int, presentation);
    QFETCH(qint64, budget);

    // Records of hundreds of kilobytes, lines and CR LF pairs split between
    // calls, and more lines than the index keeps in memory.
    const QByteArrayList chunks = randomChunks(24, 300000, 4242);
    Capture capture;
    LogDocument stepwise;
    stepwise.setCapture(&capture, LogDocument::Presentation(presentation));
    for (const QByteArray &chunk : chunks)
        QVERIFY(capture.append(chunk, Capture::Kind::Received));
    QVERIFY(stepwise.hasNewRecords());
    int calls = 1;
    while (stepwise.update(budget))
        ++calls;
    QVERIFY(!stepwise.hasNewRecords());
    // Split between calls indeed, records or lines.
    QVERIFY2(calls > 3, qPrintable(QString::number(calls)));

    LogDocument whole;
    whole.setCapture(&capture, LogDocument::Presentation(presentation));
    QCOMPARE(stepwise.lineCount(), whole.lineCount());
    QCOMPARE(stepwise.toPlainText(),
             presentation == int(LogDocument::Presentation::Hex) ? expectedHex(chunks) : expectedText(chunks));
    for (qint64 line = 0; line < whole.lineCount(); line += 997) {
        QCOMPARE(stepwise.recordOf(line), whole.recordOf(line));
        QCOMPARE(stepwise.isFirstLineOfRecord(line), whole.isFirstLineOfRecord(line));
    }
}

void tst_Capture::oneClearFreesAFullDisk_data()
{
    QTest::addColumn<bool>("earlierLogGoing");

    QTest::newRow("plain") << false;
    QTest::newRow("earlier log still going") << true;
}

void tst_Capture::oneClearFreesAFullDisk()
{
    QFETCH(bool, earlierLogGoing);

    // A disk that the log itself fills to below the free space kept for
    // the rest of the system: its files leave less than 1 GiB free.
    const qint64 mib = 1024 * 1024;
    Capture capture;
    QSignalSpy stopped(&capture, &Capture::loggingStopped);
    capture.setDiskSize((qint64(1) << 30) + 200 * mib);
    const QByteArray block(mib, 'x');
    if (earlierLogGoing) {
        // A log cleared while the slow disk is writing it: its removal
        // waits for that write.
        capture.setWriteDelay(std::chrono::milliseconds(1000));
        QVERIFY(capture.append(block, Capture::Kind::Received));
        // Enough bytes wake the writer at once; nothing tells when it has
        // started to write them.
        QTest::qWait(100);
        capture.clear();
        capture.setWriteDelay(std::chrono::milliseconds(0));
    }
    for (int i = 0; i < 400 && capture.isLogging(); ++i) {
        capture.append(block, Capture::Kind::Received);
        QTRY_VERIFY_WITH_TIMEOUT(!capture.isBehind(), 60000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!capture.isLogging(), 60000);
    QCOMPARE(stopped.size(), 1);
    QVERIFY(capture.writtenBytes() > 0);

    // One clear removes the logs, and logging resumes at once.
    capture.clear();
    QVERIFY2(capture.isLogging(), qPrintable(capture.stopReason()));
    QVERIFY(capture.append("again", Capture::Kind::Received));
    QTRY_COMPARE(capture.writtenBytes(), qint64(5));
    QCOMPARE(stopped.size(), 1);
}

namespace {

// Whether a file of this name is left in a folder of this program's
// captures (named after its process id; other programs may share the root).
bool anyCaptureFile(const QString &name)
{
    const QString ours = QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-');
    QDirIterator folders(CaptureFolder::root(), {ours + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    while (folders.hasNext()) {
        if (QFileInfo::exists(folders.next() + QLatin1Char('/') + name))
            return true;
    }
    return false;
}

} // namespace

// A snapshot of a cleared capture holds the last descriptors of the removed
// files: letting go of it on the GUI thread, where the kernel would free
// the files' blocks, closes them on another thread.
void tst_Capture::clearedSnapshotClosedElsewhere()
{
    Capture capture;
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < 4; ++i)
        QVERIFY(capture.append(chunk, Capture::Kind::Received));
    QTRY_COMPARE(capture.writtenBytes(), 4 * chunk.size());
    RemovedFileCloses::watch(CaptureFolder::root());
    {
        const CaptureSnapshot snapshot = capture.snapshot();
        capture.clear();
        QTRY_VERIFY(!anyCaptureFile(QStringLiteral("data-1")) && !anyCaptureFile(QStringLiteral("records-1")));
        QByteArray last(16, 0);
        QVERIFY(snapshot.readBytes(4 * chunk.size() - last.size(), last.size(), last.data()));
        QCOMPARE(last, QByteArray(16, 'x'));
    }
    QTRY_COMPARE(RemovedFileCloses::elsewhere(), 2);
    QCOMPARE(RemovedFileCloses::onMainThread(), 0);
    RemovedFileCloses::stop();
}

void tst_Capture::recordOutOfRange_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<qint64>("index");

    // Records on file, the record file mapped well past the last of them.
    QTest::newRow("just past the last") << false << qint64(2);
    QTest::newRow("far past the last") << false << (qint64(1) << 30);
    QTest::newRow("before the first") << false << qint64(-1);
    // Records kept in memory, logging having stopped before the record
    // file was made.
    QTest::newRow("in memory, just past the last") << true << qint64(3);
    QTest::newRow("in memory, far past the last") << true << (qint64(1) << 30);
}

void tst_Capture::recordOutOfRange()
{
    QFETCH(bool, inMemory);
    QFETCH(qint64, index);

    Capture capture;
    QVERIFY(capture.append("ab", Capture::Kind::Received, 1));
    QVERIFY(capture.append("cde", Capture::Kind::TextNote));
    if (inMemory) {
        // Logging stops for want of disk space; notes go on.
        capture.setFreeSpaceFloor(qint64(1) << 62);
        capture.clear();
        QVERIFY(!capture.isLogging());
        QVERIFY(capture.append("ab", Capture::Kind::TextNote));
        QVERIFY(capture.append("c", Capture::Kind::TextNote));
        QVERIFY(capture.append("de", Capture::Kind::TextNote));
    }
    QCOMPARE(capture.recordCount(), inMemory ? 3 : 2);
    // An empty record at the end: no bytes, and none read past it.
    const Capture::Record record = capture.record(index);
    QCOMPARE(record.offset, qint64(5));
    QCOMPARE(record.size, qint64(0));
    QVERIFY(capture.bytes(record.offset, record.size).isEmpty());
}

// A record's size has 32 bits on file: a larger chunk is recorded as
// several records, none wrapped. The chunk is 5 GiB of a mapping that is
// never written (every page the same page of zeros), and the disk fails
// every write, so no gigabytes are written anywhere.
void tst_Capture::chunkOf4GiBOrMoreSplitIntoRecords()
{
    const qint64 size = qint64(5) << 30;
    void *zeros = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    QVERIFY(zeros != MAP_FAILED);
    const auto unmap = qScopeGuard([&] { ::munmap(zeros, size_t(size)); });
    {
        Capture capture;
        capture.setWriteFailure(ENOSPC);
        QVERIFY(capture.append("a", Capture::Kind::TextNote));
        QVERIFY(capture.append(QByteArray::fromRawData(static_cast<const char *>(zeros), size), Capture::Kind::Received,
                               3));
        QVERIFY(capture.append("b", Capture::Kind::TextNote));

        const qint64 largest = 0xFFFFFFFF;
        QCOMPARE(capture.recordCount(), 4);
        const Capture::Record first = capture.record(1);
        const Capture::Record second = capture.record(2);
        QCOMPARE(first.offset, qint64(1));
        QCOMPARE(first.size, largest);
        QCOMPARE(second.offset, 1 + largest);
        QCOMPARE(second.size, size - largest);
        QCOMPARE(second.timeUs, first.timeUs);
        QCOMPARE(second.source, quint32(3));
        QCOMPARE(second.kind, Capture::Kind::Received);
        QCOMPARE(capture.record(3).offset, 1 + size);
        QCOMPARE(capture.bytes(capture.record(3).offset, 1), QByteArrayView("b"));
    }
}

// Each source keeps its transport; a connection's steps are noted where
// they came among the records, only while logging, and a clear keeps the
// making of those still open, also of one made while logging had stopped.
void tst_Capture::connectionSteps()
{
    Capture capture;
    const quint32 stream = capture.sourceId(QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1:9"));
    const quint32 datagrams =
        capture.sourceId(QStringLiteral("127.0.0.1:2"), QStringLiteral("[::]:9"), Capture::Transport::Udp);
    QCOMPARE(capture.sourceTransport(stream), Capture::Transport::Tcp);
    QCOMPARE(capture.sourceTransport(datagrams), Capture::Transport::Udp);
    QCOMPARE(capture.sourceTransport(datagrams + 1), Capture::Transport::Tcp);

    capture.noteConnection(stream, Capture::ConnectionStep::Opened);
    QVERIFY(capture.append("a", Capture::Kind::Received, stream));
    QVERIFY(capture.append("b", Capture::Kind::Sent, stream));
    capture.noteConnection(stream, Capture::ConnectionStep::ClosedHere);
    const std::vector<Capture::ConnectionEvent> steps = capture.connectionEvents();
    QCOMPARE(steps.size(), size_t(2));
    QCOMPARE(steps[0].position, 0);
    QCOMPARE(steps[0].step, Capture::ConnectionStep::Opened);
    QCOMPARE(steps[1].position, 2);
    QCOMPARE(steps[1].step, Capture::ConnectionStep::ClosedHere);
    QCOMPARE(steps[1].source, stream);
    QVERIFY(steps[0].timeUs <= capture.record(0).timeUs && capture.record(1).timeUs <= steps[1].timeUs);

    // Logging stops at the clear: no room is left for it.
    capture.setFreeSpaceFloor(std::numeric_limits<qint64>::max());
    capture.clear();
    QVERIFY(!capture.isLogging());
    QVERIFY(capture.connectionEvents().empty());
    const quint32 other = capture.sourceId(QStringLiteral("127.0.0.1:3"), QStringLiteral("127.0.0.1:9"));
    capture.noteConnection(stream, Capture::ConnectionStep::Opened);
    capture.noteConnection(other, Capture::ConnectionStep::Opened);
    capture.noteConnection(other, Capture::ConnectionStep::Reset);
    QVERIFY(capture.connectionEvents().empty());

    capture.setFreeSpaceFloor(0);
    capture.clear();
    QVERIFY(capture.isLogging());
    QCOMPARE(capture.connectionEvents().size(), size_t(1));
    QCOMPARE(capture.connectionEvents()[0].source, stream);
    QCOMPARE(capture.connectionEvents()[0].step, Capture::ConnectionStep::Opened);
    QCOMPARE(capture.connectionEvents()[0].position, 0);
}

namespace {

// The sanitizers' shadow memory takes terabytes of address space: under a
// limit of it they cannot run at all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

qint64 addressSpaceInUse()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(0).toLongLong() * qint64(::sysconf(_SC_PAGESIZE));
}

// Limits this process's address space (RLIMIT_AS) while it lives.
class AddressSpaceLimit final
{
public:
    explicit AddressSpaceLimit(qint64 bytes)
    {
        m_ok = ::getrlimit(RLIMIT_AS, &m_saved) == 0
            && (m_saved.rlim_max == RLIM_INFINITY || rlim_t(bytes) <= m_saved.rlim_max);
        if (!m_ok)
            return;
        rlimit limited = m_saved;
        limited.rlim_cur = rlim_t(bytes);
        m_ok = ::setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_AS, &m_saved);
    }
    Q_DISABLE_COPY(AddressSpaceLimit)

    bool isSet() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

} // namespace

void tst_Capture::logsUnderAddressSpaceLimit_data()
{
    QTest::addColumn<qint64>("limit");

    QTest::newRow("64 GiB") << (qint64(64) << 30);
    QTest::newRow("1 TiB") << (qint64(1) << 40);
}

// Under a limit of the address space, a capture and the line index of a
// view of it are mapped within what the limit leaves, and logging goes on.
void tst_Capture::logsUnderAddressSpaceLimit()
{
    QFETCH(qint64, limit);
    if (kSanitized)
        QSKIP("A sanitizer's shadow memory does not fit under an address space limit");
    QVERIFY(addressSpaceInUse() > 0);
    if (addressSpaceInUse() > limit / 2)
        QSKIP("This process already uses half of the limit");

    const AddressSpaceLimit limited(limit);
    QVERIFY(limited.isSet());
    Capture capture;
    QVERIFY2(capture.isLogging(), qPrintable(capture.stopReason()));
    const QByteArrayList chunks = randomChunks(200, 3000, 17);
    for (const QByteArray &chunk : chunks)
        QVERIFY(capture.append(chunk, Capture::Kind::Received, 1));
    // Read back once the writer has written them, through the mapping.
    QTRY_COMPARE(capture.writtenBytes(),
                 capture.record(capture.recordCount() - 1).offset + capture.record(capture.recordCount() - 1).size);
    for (qint64 i = 0; i < capture.recordCount(); ++i) {
        const Capture::Record record = capture.record(i);
        QCOMPARE(capture.bytes(record.offset, record.size), QByteArrayView(chunks.at(i)));
    }
    LogDocument document;
    document.setCapture(&capture, LogDocument::Presentation::Hex);
    QCOMPARE(document.lineCount(), capture.recordCount());
    QCOMPARE(document.bytes(7), QByteArrayView(chunks.at(7)));
    QVERIFY2(capture.isLogging(), qPrintable(capture.stopReason()));
}

// A capture that finds no room in the address space says so, not that its
// files cannot be written; logging resumes once there is room again.
void tst_Capture::noAddressSpaceSaysSo()
{
    if (kSanitized)
        QSKIP("A sanitizer's shadow memory does not fit under an address space limit");
    std::unique_ptr<Capture> capture;
    {
        // Room for the program to go on, none for a cache file's mapping.
        const AddressSpaceLimit limited(addressSpaceInUse() + 40 * 1024 * 1024);
        QVERIFY(limited.isSet());
        capture = std::make_unique<Capture>();
    }
    QCOMPARE(capture->stopReason(), QStringLiteral("地址空间不足，无法映射缓存文件"));
    QVERIFY(!capture->append("refused", Capture::Kind::Received, 1));

    capture->clear();
    QVERIFY2(capture->isLogging(), qPrintable(capture->stopReason()));
    QVERIFY(capture->append("after", Capture::Kind::Received, 1));
    QTRY_COMPARE(capture->writtenBytes(), qint64(5));
}

// Under a limit, the data file is mapped no further than its share of the
// address space: logging stops before a chunk would pass it, saying why,
// and every chunk logged before reads back.
void tst_Capture::stopsWhereItsAddressSpaceEnds()
{
    if (kSanitized)
        QSKIP("A sanitizer's shadow memory does not fit under an address space limit");
    const QByteArray chunk(8 * 1024 * 1024, 'x');
    const AddressSpaceLimit limited(addressSpaceInUse() + (qint64(1) << 30));
    QVERIFY(limited.isSet());
    Capture capture;
    QVERIFY2(capture.isLogging(), qPrintable(capture.stopReason()));
    qint64 appended = 0;
    while (appended < 64 && capture.append(chunk, Capture::Kind::Received, 1)) {
        ++appended;
        QTRY_VERIFY_WITH_TIMEOUT(!capture.isBehind(), 60000);
    }
    QVERIFY(appended > 0 && appended < 64);
    QCOMPARE(capture.stopReason(), QStringLiteral("地址空间不足，无法映射缓存文件"));
    QTRY_COMPARE_WITH_TIMEOUT(capture.writtenBytes(), appended * chunk.size(), 60000);
    const Capture::Record last = capture.record(appended - 1);
    QCOMPARE(capture.bytes(last.offset, last.size), QByteArrayView(chunk));
}

QTEST_GUILESS_MAIN(tst_Capture)
#include "tst_capture.moc"
