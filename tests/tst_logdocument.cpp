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
    void groupedHexColumnsMapToBytes();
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

// Grouped, byte k of a hex line takes columns 3k (high digit), 3k + 1 (low
// digit) and 3k + 2 (the blank after it, but for the last byte).
void tst_LogDocument::groupedHexColumnsMapToBytes()
{
    Capture capture;
    QVERIFY(capture.append("ABCDEFGH", Capture::Kind::Received, 1));
    QVERIFY(capture.append("xyz", Capture::Kind::Received, 1));
    LogDocument document;
    document.setCapture(&capture, LogDocument::Presentation::Hex);
    document.setHexColumns(HexColumns(true));
    QCOMPARE(document.toPlainText(), QStringLiteral("41 42 43 44 45 46 47 48\n78 79 7A"));
    QCOMPARE(document.columnCount(0), qint64(23));
    QCOMPARE(document.columnCount(1), qint64(8));

    for (qint64 offset = 0; offset < 11; ++offset) {
        const qint64 line = offset < 8 ? 0 : 1;
        const qint64 byte = offset - (line == 0 ? 0 : 8);
        QCOMPARE(document.positionOf(offset), LogPosition({line, 3 * byte}));
        QCOMPARE(document.positionAfter(offset), LogPosition({line, 3 * byte + 2}));
        for (qint64 cell = 0; cell < 3; ++cell)
            QCOMPARE(document.offsetOf({line, 3 * byte + cell}), std::min<qint64>(offset, line == 0 ? 8 : 11));
        QCOMPARE(document.lineText(line, 3 * byte, 3 * byte + 2),
                 QString::fromLatin1(capture.bytes(offset, 1).toByteArray().toHex().toUpper()));
    }

    // A selection's ends go out to whole bytes: from the second digit of
    // 42 to the first of 44, or to just before 44, from the blank after 41
    // to the start of 43.
    using Ends = std::pair<LogPosition, LogPosition>;
    QCOMPARE(document.wholeBytes({0, 4}, {0, 10}), Ends({0, 3}, {0, 11}));
    QCOMPARE(document.wholeBytes({0, 4}, {0, 9}), Ends({0, 3}, {0, 8}));
    QCOMPARE(document.wholeBytes({0, 2}, {0, 6}), Ends({0, 3}, {0, 5}));
    QCOMPARE(document.wholeBytes({0, 22}, {1, 1}), Ends({0, 21}, {1, 2}));
    QCOMPARE(document.wholeBytes({0, 23}, {1, 3}), Ends({0, 23}, {1, 2}));
    // Back to digits alone, a place keeps its byte.
    document.setHexColumns(HexColumns(false));
    QCOMPARE(document.columnsMoved({0, 10}, HexColumns(true)), LogPosition({0, 7}));
    QCOMPARE(document.columnsMoved({0, 11}, HexColumns(true)), LogPosition({0, 8}));
    QCOMPARE(document.columnsMoved({1, 8}, HexColumns(true)), LogPosition({1, 6}));
}

QTEST_GUILESS_MAIN(tst_LogDocument)
#include "tst_logdocument.moc"
