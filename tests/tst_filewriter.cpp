/*
 * Runs the file-writing code on real files in temporary folders, with errors injected after a
 * chosen number of bytes, and checks both the reported result and what is left on disk. Rows from
 * a _data slot feed the slot of the same name. WriteCompleteFile hands a descriptor to a callback,
 * which writes through a BlockSink; BlockWriter is driven directly on an open file. The last test
 * has a sink fill a byte array up to a limit instead.
 */
#include "BlockSink.h"
#include "BlockWriter.h"
#include "CompleteFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>

// Writing a file as the background jobs do: it takes its name only once
// complete, and every other ending leaves the folder as it was; the faults
// a test sets fail a write in the same place on every path.
class tst_FileWriter final : public QObject
{
    Q_OBJECT

private slots:
    void completeFile_data();
    void completeFile();
    void openFails();
    void blockWriter_data();
    void blockWriter();
    void textKeptUpToLimit();
};

namespace {

using Outcome = FileWriteResult::Outcome;

// A file that cannot be opened gives a marker, not an empty array, so a missing file cannot pass
// for an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Bytes 0, 1, 2, ... as many as asked for.
QByteArray countingBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The cast keeps the low eight bits: byte 255 is FF and byte 256 is 00 again, so longer
    // content repeats every 256 bytes.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

} // namespace

void tst_FileWriter::completeFile_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<int>("failWith");
    QTest::addColumn<int>("failAfter");
    QTest::addColumn<bool>("sourceFails");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("errorCode");

    // With failWith 0 no fault is set, so failAfter says nothing here; in the "disk full at once"
    // row the same 0 means that not one byte gets through.
    QTest::newRow("new file") << false << 0 << 0 << false << false << Outcome::Written << 0;
    QTest::newRow("replaces a file") << true << 0 << 0 << false << false << Outcome::Written << 0;
    QTest::newRow("disk full on the way") << true << ENOSPC << 5 << false << false << Outcome::WriteFailed << ENOSPC;
    QTest::newRow("disk full at once") << false << ENOSPC << 0 << false << false << Outcome::WriteFailed << ENOSPC;
    QTest::newRow("input output error") << true << EIO << 3 << false << false << Outcome::WriteFailed << EIO;
    // The callback returns false with an error code of 0 and no cancel, which has to come out as
    // ReadFailed rather than WriteFailed.
    QTest::newRow("source unreadable") << true << 0 << 0 << true << false << Outcome::ReadFailed << 0;
    QTest::newRow("cancelled") << true << 0 << 0 << false << true << Outcome::Cancelled << 0;
    QTest::newRow("cancelled, new file") << false << 0 << 0 << false << true << Outcome::Cancelled << 0;
}

void tst_FileWriter::completeFile()
{
    QFETCH(bool, existing);
    QFETCH(int, failWith);
    QFETCH(int, failAfter);
    QFETCH(bool, sourceFails);
    QFETCH(bool, cancelled);
    QFETCH(Outcome, outcome);
    QFETCH(int, errorCode);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("out.bin"));
    if (existing)
        QVERIFY(writeFile(path, "as it was"));
    const WriteFaults faults{failWith, failAfter, 0};
    const std::atomic<bool> cancel{cancelled};
    const QByteArray content = countingBytes(64);

    const FileWriteResult result = WriteCompleteFile(path, cancel, [&](int fd, int &code) {
        BlockSink sink(fd, faults, cancel);
        // A failing source stops between the two writes, when 10 of the 64 bytes have already gone
        // to the sink: the unfinished file has content that must not show up under the final name.
        const bool ok = sink.write(content.constData(), 10) && !sourceFails
            && sink.write(content.constData() + 10, content.size() - 10);
        // Handed over on success and failure alike; this is how an ENOSPC met by the sink reaches
        // result.errorCode.
        code = sink.errorCode();
        return ok;
    });
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.errorCode, errorCode);
    // Hidden files are listed too, so a leftover working file with a dot name would be noticed.
    const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    if (outcome == Outcome::Written) {
        QCOMPARE(contentOf(path), content);
    } else if (existing) {
        QCOMPARE(contentOf(path), QByteArray("as it was"));
    }
    // The condition groups as (existing or Written): a failed or cancelled write to a new name
    // must leave the folder empty.
    QCOMPARE(left, existing || outcome == Outcome::Written ? QStringList{QStringLiteral("out.bin")} : QStringList());
}

void tst_FileWriter::openFails()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The folder "missing" is not created, hence ENOENT.
    const QString path = folder.filePath(QStringLiteral("missing/out.bin"));
    const std::atomic<bool> cancel{false};
    bool called = false;
    const FileWriteResult result = WriteCompleteFile(path, cancel, [&](int, int &) { return called = true; });
    QCOMPARE(result.outcome, Outcome::OpenFailed);
    QCOMPARE(result.errorCode, ENOENT);
    QVERIFY(!called);
    QVERIFY(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void tst_FileWriter::blockWriter_data()
{
    QTest::addColumn<int>("failWith");
    QTest::addColumn<int>("failAfter");
    QTest::addColumn<int>("written");

    QTest::newRow("every block") << 0 << 0 << 1000;
    // 300 falls inside a block, 44 bytes after the fourth ends at 256; the next row faults exactly
    // where the first block ends.
    QTest::newRow("full disk") << ENOSPC << 300 << 300;
    QTest::newRow("full disk at a block's end") << ENOSPC << 64 << 64;
}

void tst_FileWriter::blockWriter()
{
    QFETCH(int, failWith);
    QFETCH(int, failAfter);
    QFETCH(int, written);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("blocks.bin")));
    // The writer goes to the descriptor behind QFile's back, so QFile must hold no buffered bytes
    // of its own.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray content = countingBytes(1000);
    const WriteFaults faults{failWith, failAfter, 0};
    const std::atomic<bool> cancel{false};
    {
        BlockWriter out(int(file.handle()), 64, faults, cancel);
        // Pieces of 7 bytes run past the block's size, as packets do.
        bool ok = true;
        // 7 does not divide 64: nine pieces make 63 bytes and the tenth makes 70. The last piece
        // is 6 bytes, as 1000 is 142 * 7 + 6.
        for (int at = 0; ok && at < content.size(); at += 7) {
            out.buffer().append(content.constData() + at, size_t(std::min(7, int(content.size()) - at)));
            ok = out.maybeFlush();
        }
        // Sends what maybeFlush left in the buffer; skipped once a flush has failed.
        ok = ok && out.finish();
        QCOMPARE(ok, failWith == 0);
        QCOMPARE(out.errorCode(), failWith);
    }
    file.close();
    // Every byte before a fault is on the disk, none after it.
    QCOMPARE(contentOf(file.fileName()), content.left(written));
}

void tst_FileWriter::textKeptUpToLimit()
{
    QByteArray text;
    const WriteFaults faults;
    const std::atomic<bool> cancel{false};
    BlockSink sink(text, 10, faults, cancel);
    QVERIFY(sink.write("012345", 6));
    // 6 + 4 fills the limit of 10 exactly, which is still allowed; the next single byte is refused
    // and leaves the text as it was.
    QVERIFY(sink.write("6789", 4));
    QVERIFY(!sink.tooLarge());
    QVERIFY(!sink.write("A", 1));
    QVERIFY(sink.tooLarge());
    QCOMPARE(text, QByteArray("0123456789"));
    // Reaching the limit is told by tooLarge alone, not as a system error.
    QCOMPARE(sink.errorCode(), 0);
}

QTEST_GUILESS_MAIN(tst_FileWriter)
#include "tst_filewriter.moc"
