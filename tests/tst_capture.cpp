#include "AnsiText.h"
#include "Capture.h"
#include "CaptureFolder.h"
#include "LogDocument.h"
#include "LogView.h"
#include "RandomChunks.h"
#include "RemovedFileCloses.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLockFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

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
    LogView text;
    LogView hex;
    text.showCapture(&capture, LogDocument::Presentation::Text);
    hex.showCapture(&capture, LogDocument::Presentation::Hex);
    const quint32 source = capture.sourceId(QStringLiteral("127.0.0.1:5000"));
    qint64 total = 0;
    for (const QByteArray &chunk : chunks) {
        QVERIFY(capture.append(chunk, Capture::Kind::Received, source));
        total += chunk.size();
    }
    // A note of the text view is shown there alone.
    text.appendLine("note");

    const QString shownText = expectedText(chunks) + QStringLiteral("\nnote");
    const QString shownHex = expectedHex(chunks);
    QCOMPARE(text.toPlainText(), shownText);
    QCOMPARE(hex.toPlainText(), shownHex);

    // Once written, the same from the file, to views made afresh.
    QTRY_COMPARE(capture.writtenBytes(), total + 4);
    LogView textAgain;
    LogView hexAgain;
    textAgain.showCapture(&capture, LogDocument::Presentation::Text);
    hexAgain.showCapture(&capture, LogDocument::Presentation::Hex);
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

    QTest::newRow("text") << int(LogDocument::Presentation::Text)
                          << QStringLiteral("A1\nnote\nB1\nA2\nB2") << QStringLiteral("A1\nnote\nA2");
    QTest::newRow("hex") << int(LogDocument::Presentation::Hex)
                         << QStringLiteral("4131\n6E6F7465\n4231\n4132\n4232") << QStringLiteral("4131\n6E6F7465\n4132");
}

// Received chunks of other sources are hidden, notes stay, and a chunk
// appended while filtered keeps to the filter.
void tst_Capture::sourceFilter()
{
    QFETCH(int, presentation);
    QFETCH(QString, all);
    QFETCH(QString, filtered);

    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation(presentation));
    const quint32 a = capture.sourceId(QStringLiteral("127.0.0.1:1"));
    const quint32 b = capture.sourceId(QStringLiteral("127.0.0.1:2"));
    const bool hex = presentation == int(LogDocument::Presentation::Hex);
    QVERIFY(capture.append("A1", Capture::Kind::Received, a));
    QVERIFY(capture.append("note", hex ? Capture::Kind::HexNote : Capture::Kind::TextNote));
    QVERIFY(capture.append("B1", Capture::Kind::Received, b));

    view.setSourceFilter({QStringLiteral("127.0.0.1:1")});
    QVERIFY(capture.append("A2", Capture::Kind::Received, a));
    QVERIFY(capture.append("B2", Capture::Kind::Received, b));
    QCOMPARE(view.toPlainText(), filtered);

    view.setSourceFilter({});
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
    QCOMPARE(stepwise.toPlainText(), presentation == int(LogDocument::Presentation::Hex) ? expectedHex(chunks)
                                                                                         : expectedText(chunks));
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

QTEST_MAIN(tst_Capture)
#include "tst_capture.moc"
