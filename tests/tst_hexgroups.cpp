/*
 * Drives a hex LogView as a user would, with actions, drags, clicks and keys, and checks that
 * switching on blanks between bytes holds for its text, selection, copies, saves and finds. Bytes
 * go into a Capture through Page::receive and come back from the views; the expected text is made
 * apart from them, by QByteArray. Tests that work by position or focus first wait for the window
 * to be exposed or active and repaint it. The last two time the switch and the painting on a very
 * long line and on very many lines.
 */
#include "Capture.h"
#include "LogGutter.h"
#include "LogSearch.h"
#include "LogView.h"
#include "RandomChunks.h"
#include "SavedLog.h"
#include "StallWatch.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// A hex view's "字节间加空格": "41 42 0D 0A" rather than "41420D0A", a
// blank between the bytes of a line and none after its last. What is
// selected is whole bytes; copies, saves as shown and finds take the
// lines as shown, and read back as the bytes they show.
class tst_HexGroups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void blanksBetweenBytes();
    void roundTrip_data();
    void roundTrip();
    void selectionTakesWholeBytes_data();
    void selectionTakesWholeBytes();
    void findSelectsGroupedText_data();
    void findSelectsGroupedText();
    void longLinesScrollQuickly();
    void manyLinesSwitchQuickly();
};

namespace {

// A page's two views of one capture, as the window makes them.
struct Page
{
    // Declared before the views, so it is destroyed after them: both hold a pointer to it.
    Capture capture;
    LogView text;
    LogView hex;

    Page()
    {
        text.showCapture(&capture, LogDocument::Presentation::Text);
        hex.showCapture(&capture, LogDocument::Presentation::Hex);
        hex.resize(480, 300);
        // The hex view alone is put on screen, and it is activated because the find and Ctrl+A
        // tests send it keys.
        hex.show();
        hex.activateWindow();
    }
    // Each call makes a chunk of its own, which the hex view shows as a line of its own, even when
    // it is empty.
    void receive(const QByteArray &bytes) { capture.append(bytes, Capture::Kind::Received, 1); }
};

// Null for a view without the action, which is how the text view is told apart; tests that use it
// unchecked pass the hex view.
QAction *groupBytes(const LogView &view)
{
    return view.findChild<QAction *>(QStringLiteral("GroupHexBytesAction"));
}

// Hex as a view shows it grouped, made independently of it.
QString grouped(const QByteArray &bytes)
{
    // toHex puts the separator between bytes and not after the last one, but gives lower-case
    // digits, hence toUpper.
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The x of the place before a column of the view's first row, as its
// text is drawn (the view's margin is 3 pixels).
int xBefore(const LogView &view, const QString &row, qint64 column)
{
    // The width of the text itself is measured, not a column count times a digit's width. The
    // extra pixel lands just inside the next character: column 0 gives 3 + 0 + 1 = 4.
    return 3 + view.fontMetrics().horizontalAdvance(row.left(column)) + 1;
}

void dragOnViewport(LogView &view, QPoint from, QPoint to)
{
    QWidget *viewport = view.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // Built by hand so that the event says the left button is held, which makes it a drag; the
    // button that changed is none, as for any move.
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
}

} // namespace

// Qt Test runs this before the other slots, so no Capture exists yet when the mode changes.
void tst_HexGroups::initTestCase()
{
    // Logs are captured under a cache folder of the tests' own.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_HexGroups::blanksBetweenBytes()
{
    Page page;
    page.receive("AB\r\n");
    page.receive("");
    page.receive("Z");
    page.capture.append("note", Capture::Kind::HexNote);

    // The hex view's alone, and off at first.
    QVERIFY(!groupBytes(page.text));
    QAction *group = groupBytes(page.hex);
    QVERIFY(group && group->isCheckable() && !group->isChecked());
    QCOMPARE(group->text(), QStringLiteral("字节间加空格"));
    const QList<QAction *> actions = page.hex.actions();
    QCOMPARE(actions.indexOf(group), actions.indexOf(page.hex.findChild<QAction *>("ShowSentAction")) + 1);
    QCOMPARE(page.hex.toPlainText(), QStringLiteral("41420D0A\n\n5A\n6E6F7465"));

    group->trigger();
    // Lines already shown are regrouped too, the note among them.
    QCOMPARE(page.hex.toPlainText(), QStringLiteral("41 42 0D 0A\n\n5A\n6E 6F 74 65"));
    // The text view is unchanged by the switch, and the HexNote does not appear in it.
    QCOMPARE(page.text.toPlainText(), QStringLiteral("AB\n\n\nZ"));
    // Chunks that come later too.
    page.receive("\x01\xFF");
    QCOMPARE(page.hex.toPlainText(), QStringLiteral("41 42 0D 0A\n\n5A\n6E 6F 74 65\n01 FF"));

    // Wrapped, a row holds whole bytes.
    page.hex.setWordWrap(true);
    // Grouped, 200 bytes take 200 * 3 - 1 = 599 characters, too wide for one row of the view.
    page.receive(QByteArray(200, '\x11'));
    page.hex.viewport()->repaint();
    const qint64 last = page.hex.lineCount() - 1;
    page.hex.select({last, 0}, {last, 0});
    const QString lastLine = grouped(QByteArray(200, '\x11'));
    page.hex.selectAll();
    // Rows made by wrapping add no line break to the selected text: the long chunk comes back as
    // one line.
    QVERIFY(page.hex.selectedText().endsWith(QStringLiteral("\n") + lastLine));

    group->trigger();
    // The first five lines are compared, which leaves the long one out.
    QCOMPARE(page.hex.toPlainText().section('\n', 0, 4), QStringLiteral("41420D0A\n\n5A\n6E6F7465\n01FF"));
}

void tst_HexGroups::roundTrip_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("time");
    QTest::newRow("copy") << "copy" << false << false;
    QTest::newRow("copy wrapped, with time") << "copy" << true << true;
    QTest::newRow("background copy") << "background copy" << false << false;
    QTest::newRow("background copy with time") << "background copy" << true << true;
    QTest::newRow("save as shown") << "save" << false << false;
    QTest::newRow("save as shown with time") << "save" << true << true;
}

void tst_HexGroups::roundTrip()
{
    QFETCH(QString, how);
    QFETCH(bool, wrap);
    QFETCH(bool, time);

    Page page;
    const QByteArrayList chunks = randomChunks(40, 300, 24);
    for (const QByteArray &chunk : chunks)
        page.receive(chunk);
    groupBytes(page.hex)->trigger();
    page.hex.setWordWrap(wrap);
    if (time)
        page.hex.findChild<LogGutter *>()->switches().first()->trigger();
    page.hex.viewport()->repaint();

    page.hex.selectAll();
    QString shown;
    if (how == QLatin1String("save")) {
        shown = QString::fromUtf8(saved(page.hex, LogSaveRequest::Content::Shown));
    } else {
        if (how == QLatin1String("background copy"))
            page.hex.logCopy()->setLimits(1, 64 * 1024 * 1024);
        // The spy is set up before the copy starts, so the signal cannot be missed.
        QSignalSpy copied(page.hex.logCopy(), &LogCopy::finished);
        page.hex.copy();
        if (how == QLatin1String("background copy"))
            QVERIFY(copied.wait(10000));
        shown = QGuiApplication::clipboard()->text();
    }
    const QStringList lines = shown.split(QLatin1Char('\n'));
    // One line for each chunk: neither wrapping nor the time column may add breaks.
    QCOMPARE(lines.size(), chunks.size());
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // "12:34:56.789 " before each line while the time is shown.
        const QString line = time ? lines[i].mid(13) : lines[i];
        // The strict check: fromHex on the next line skips characters that are no hex digits, so
        // it would not notice a stray or absent blank.
        QCOMPARE(line, grouped(chunks[i]));
        QCOMPARE(QByteArray::fromHex(line.toLatin1()), chunks[i]);
    }
}

// Byte k has its digits at columns 3k and 3k + 1 and its blank at 3k + 2. A byte touched by the
// drag is taken whole: from 4 to 10 starts inside 42 (columns 3 and 4) and ends inside 44 (columns
// 9 and 10), giving 42 43 44. From 2 to 6 covers the blank after 41 and stops before 43, so only
// 42 is taken. A drag that goes nowhere selects nothing, even inside a byte.
void tst_HexGroups::selectionTakesWholeBytes_data()
{
    // Drags over "41 42 43 44 45" (columns 0 to 13), from before one
    // column to before another.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("selected");
    QTest::newRow("second digit to second digit") << 4 << 10 << "42 43 44";
    QTest::newRow("backwards") << 10 << 4 << "42 43 44";
    QTest::newRow("from a blank to a byte's start") << 2 << 6 << "42";
    QTest::newRow("byte to blank") << 3 << 8 << "42 43";
    QTest::newRow("whole line") << 0 << 14 << "41 42 43 44 45";
    QTest::newRow("within one byte") << 7 << 7 << "";
    QTest::newRow("between a byte's digits") << 6 << 7 << "43";
}

void tst_HexGroups::selectionTakesWholeBytes()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, selected);

    Page page;
    QVERIFY(QTest::qWaitForWindowExposed(&page.hex));
    page.receive("ABCDE");
    // A second line that the drags stay clear of; it shows that Ctrl+A reaches past the first.
    page.receive("FG");
    groupBytes(page.hex)->trigger();
    page.hex.viewport()->repaint();

    const QString row = QStringLiteral("41 42 43 44 45");
    const int middle = page.hex.fontMetrics().lineSpacing() / 2;
    dragOnViewport(page.hex, QPoint(xBefore(page.hex, row, from), middle), QPoint(xBefore(page.hex, row, to), middle));
    QCOMPARE(page.hex.selectedText(), selected);
    // With nothing selected there is nothing to compare in the copies and saves below.
    if (selected.isEmpty())
        return;
    page.hex.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    QCOMPARE(QString::fromUtf8(saved(page.hex, LogSaveRequest::Content::Shown)), selected);
    // The raw save gives the selected bytes themselves, without digits or blanks.
    QCOMPARE(saved(page.hex, LogSaveRequest::Content::Raw), QByteArray::fromHex(selected.toLatin1()));

    // Switched off, the same bytes stay selected; a double click takes one.
    groupBytes(page.hex)->trigger();
    // remove changes selected in place, so from here on it no longer holds the blanks.
    QCOMPARE(page.hex.selectedText(), selected.remove(QLatin1Char(' ')));
    groupBytes(page.hex)->trigger();
    // Column 10 is the second digit of the fourth byte, and the double click still takes both
    // digits.
    QTest::mouseDClick(page.hex.viewport(), Qt::LeftButton, {}, QPoint(xBefore(page.hex, row, 10), middle));
    QCOMPARE(page.hex.selectedText(), QStringLiteral("44"));
    // Ctrl+A and Ctrl+C: every line, as shown.
    page.hex.setFocus();
    QTest::keyClick(&page.hex, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&page.hex, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("41 42 43 44 45\n46 47"));
}

void tst_HexGroups::findSelectsGroupedText_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("matches");
    // The bytes 0D 0A occur three times: inside the first chunk, split over the second and third,
    // and as the fourth. The split one is selected with the line break between its bytes.
    QTest::newRow("digits") << "0D0A" << QStringList({"0D 0A", "0D\n0A", "0D 0A"});
    // Neither the blanks nor the case of the pattern change what is found.
    QTest::newRow("grouped, lower case") << "0d 0a" << QStringList({"0D 0A", "0D\n0A", "0D 0A"});
    QTest::newRow("across chunks") << "0A45" << QStringList({"0A 45"});
    QTest::newRow("a byte") << "44" << QStringList({"44"});
}

void tst_HexGroups::findSelectsGroupedText()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, matches);

    Page page;
    QVERIFY(QTest::qWaitForWindowActive(&page.hex));
    page.hex.setFocus();
    page.receive("AB\r\nCD");
    page.receive("\r");
    page.receive("\nE");
    page.receive("\r\n");
    groupBytes(page.hex)->trigger();

    QTest::keyClick(&page.hex, Qt::Key_F, Qt::ControlModifier);
    auto *text = page.hex.findChild<QLineEdit *>(QStringLiteral("FindText"));
    QVERIFY(text && text->hasFocus());
    page.hex.findChild<QComboBox *>(QStringLiteral("FindMode"))->setCurrentIndex(1);
    text->setText(pattern);
    auto *search = page.hex.findChild<LogSearch *>();
    for (const QString &match : matches) {
        QSignalSpy finished(search, &LogSearch::finished);
        QTest::keyClick(text, Qt::Key_Return);
        // The search may be over before the key press returns; waiting for a signal that has
        // already come would time out.
        QVERIFY(!search->isRunning() || finished.wait(10000));
        QCOMPARE(page.hex.selectedText(), match);
    }
}

void tst_HexGroups::longLinesScrollQuickly()
{
    // A line of 64 MiB, half as wide again grouped: each paint lays out
    // what is in sight, wherever that is in the line.
    constexpr qint64 size = 64 * 1024 * 1024;
    QByteArray line(size, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, so it does not line up with sizes that are powers of
    // two.
    for (qint64 i = 0; i < size; ++i)
        line[i] = char(i % 251);
    Page page;
    page.hex.resize(900, 200);
    QVERIFY(QTest::qWaitForWindowExposed(&page.hex));
    page.receive(line);
    groupBytes(page.hex)->trigger();
    page.hex.viewport()->repaint();
    QScrollBar *bar = page.hex.horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);

    const QString end = grouped(line.right(8));
    for (const int percent : {0, 50, 99, 100}) {
        // Multiplied as qint64, since a large maximum times 100 would not fit an int.
        bar->setValue(int(qint64(bar->maximum()) * percent / 100));
        QElapsedTimer painting;
        painting.start();
        // repaint paints before it returns, where update would only ask for it, so the timer
        // covers the painting and not the scrolling before it.
        page.hex.viewport()->repaint();
        QVERIFY2(painting.elapsed() < kLongestStallMs, qPrintable(QString::number(painting.elapsed())));
    }
    // At the end, the line's last bytes are in sight.
    const int middle = page.hex.fontMetrics().lineSpacing() / 2;
    // Dragged across the full width of the viewport, so the selection is what is in sight.
    dragOnViewport(page.hex, QPoint(0, middle), QPoint(page.hex.viewport()->width() - 1, middle));
    QVERIFY2(page.hex.selectedText().endsWith(end), qPrintable(page.hex.selectedText().right(40)));
    QVERIFY(page.hex.selectedText().contains(QLatin1Char(' ')));
}

void tst_HexGroups::manyLinesSwitchQuickly()
{
    // Switching lays out the lines anew as word wrap does: it takes no
    // longer than that, and each paint no longer than before.
    Page page;
    QVERIFY(QTest::qWaitForWindowExposed(&page.hex));
    constexpr int lines = 500000;
    for (int i = 0; i < lines; ++i)
        page.receive(QByteArray::number(i));
    QCOMPARE(page.hex.lineCount(), qint64(lines));
    // Wrapping is on before the timing starts, so the switch has to lay out wrapped lines.
    page.hex.setWordWrap(true);
    page.hex.viewport()->repaint();

    QElapsedTimer switching;
    switching.start();
    groupBytes(page.hex)->trigger();
    // restart gives the time so far and starts again from zero, so the rewrap is timed from here.
    const qint64 groupMs = switching.restart();
    page.hex.setWordWrap(false);
    page.hex.setWordWrap(true);
    const qint64 rewrapMs = switching.elapsed();
    // Measured against this machine's own rewrap rather than a fixed time: a rewrap of 100 ms
    // allows 250 ms for the switch.
    QVERIFY2(groupMs <= 2 * rewrapMs + 50,
             qPrintable(QStringLiteral("%1 ms, rewrap %2 ms").arg(groupMs).arg(rewrapMs)));

    QScrollBar *bar = page.hex.verticalScrollBar();
    for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        QElapsedTimer painting;
        painting.start();
        page.hex.viewport()->repaint();
        QVERIFY(painting.elapsed() < kLongestStallMs);
    }
    // The last line is the digits 499999, shown as "34 39 39 39 39 39": the grouping holds to the
    // end.
    QCOMPARE(page.hex.toPlainText().section('\n', -1), grouped(QByteArray::number(lines - 1)));
}

// Widgets and the clipboard need a full QApplication, which this macro makes.
QTEST_MAIN(tst_HexGroups)
#include "tst_hexgroups.moc"
