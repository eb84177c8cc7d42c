/*
 * Checks how a line and column become a byte offset into a capture, shown as text or as hex. Each
 * table row gives a position and the offset expected, and the test body builds the same 11-byte
 * capture afresh for it, so no row depends on another.
 */
#include "Capture.h"
#include "LogDocument.h"

#include <QStandardPaths>
#include <QTest>

// The log document's positions, at its edges and past them: whatever a
// caller asks for, the answer lies within the document.
class tst_LogDocument final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void offsetOfClampsLineAndColumn_data();
    void offsetOfClampsLineAndColumn();
};

void tst_LogDocument::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_LogDocument::offsetOfClampsLineAndColumn_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<qint64>("column");
    QTest::addColumn<qint64>("offset");

    // Text lines: "ab" at 0, "cdef" at 4 (after "\r\n"), "xyz" at 8.
    QTest::newRow("start") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("within a line") << false << qint64(1) << qint64(2) << qint64(6);
    QTest::newRow("past a line's end") << false << qint64(0) << qint64(10) << qint64(2);
    QTest::newRow("before a line's start") << false << qint64(1) << qint64(-3) << qint64(4);
    QTest::newRow("before the first line") << false << qint64(-1) << qint64(100) << qint64(2);
    QTest::newRow("past the last line") << false << qint64(7) << qint64(1) << qint64(9);
    QTest::newRow("past the last line's end") << false << qint64(7) << qint64(100) << qint64(11);
    // Hex lines, one a record: 8 bytes at 0, 3 bytes at 8.
    QTest::newRow("hex within a line") << true << qint64(0) << qint64(5) << qint64(2);
    QTest::newRow("hex before the first line") << true << qint64(-2) << qint64(100) << qint64(8);
    QTest::newRow("hex past the last line") << true << qint64(5) << qint64(3) << qint64(9);
    QTest::newRow("hex past the last line's end") << true << qint64(5) << qint64(100) << qint64(11);
}

void tst_LogDocument::offsetOfClampsLineAndColumn()
{
    QFETCH(bool, hex);
    QFETCH(qint64, line);
    QFETCH(qint64, column);
    QFETCH(qint64, offset);

    Capture capture;
    QVERIFY(capture.append("ab\r\ncdef", Capture::Kind::Received, 1));
    // "cdef" has no line break, yet "xyz" starts a new line because it is a record of its own.
    QVERIFY(capture.append("xyz", Capture::Kind::Received, 1));
    LogDocument document;
    // The document is declared after the capture it points to, so it is destroyed first.
    document.setCapture(&capture, hex ? LogDocument::Presentation::Hex : LogDocument::Presentation::Text);
    QCOMPARE(document.lineCount(), hex ? 2 : 3);
    QCOMPARE(document.offsetOf({line, column}), offset);
}

QTEST_GUILESS_MAIN(tst_LogDocument)
#include "tst_logdocument.moc"
