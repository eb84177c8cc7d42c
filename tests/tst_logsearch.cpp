/*
 * Drives the find bar of a log view and checks what the user would then see: selected text,
 * status, pixels, clipboard, scroll positions. The tests share one path: a Capture is shown by a
 * LogView, chunks are appended to it, the view is put on screen, and only then is a pattern
 * sought. Matching runs over the bytes of one connection, so a match may lie in chunks that are
 * not neighbours in the view. Selections are checked as lines and columns or as text in which a
 * line break stands between chunks.
 */
#include "AnsiText.h"
#include "Capture.h"
#include "FindBarKeys.h"
#include "LogSearch.h"
#include "LogView.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

// Finding in a log view: its find bar over a capture of the test's own.
class tst_LogSearch final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before findBar() to fill its table and does not run it as a test; the
    // pairing rests on the _data ending.
    void findBar_data();
    void findBar();
    void matchAcrossAnotherChunkShowsOnlyItsBytes();
    void noMatchLeavesNothingSelected();
    void nextAndPreviousWrap();
    void scrollsMatchIntoSight();
    void barOpensInsideTheView();
    void escapeStopsRunningSearch();
};

namespace {

using FindBarKeys::find;
using FindBarKeys::findStatus;
using FindBarKeys::findText;
using FindBarKeys::searchOf;
// Both modes are kept as int because the table's mode column is int, and QFETCH must name the
// column's exact type.
constexpr int kText = FindBarKeys::Text;
constexpr int kHex = FindBarKeys::Hex;

// Chunks written as a source digit ('1', '2') or 'N' (a note of the view)
// followed by the bytes.
void feed(Capture &capture, const QByteArrayList &chunks, bool hexView)
{
    for (const QByteArray &chunk : chunks) {
        // Drops only the leading mark: "1abc" appends "abc". Zero bytes further on survive, since
        // the length is carried along. A chunk must hold at least its mark, as at(0) below reads
        // it.
        const QByteArray bytes = chunk.mid(1);
        if (chunk.at(0) == 'N') {
            capture.append(bytes, hexView ? Capture::Kind::HexNote : Capture::Kind::TextNote);
            continue;
        }
        capture.append(bytes, Capture::Kind::Received,
                       capture.sourceId(QStringLiteral("127.0.0.1:%1").arg(QLatin1Char(chunk.at(0)))));
    }
}

void showView(LogView &view)
{
    view.resize(480, 300);
    view.show();
    view.activateWindow();
    // Keyboard focus belongs to the active window only, so hasFocus() and shortcuts can be relied
    // on only after this wait.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.setFocus();
}

} // namespace

// What the find bar selects, or says, in a view of chunks from two
// connections ('1', '2') and the view's own notes ('N').
void tst_LogSearch::findBar_data()
{
    QTest::addColumn<bool>("hexView");
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("status");

    // A null QString compares equal to an empty one, so this stands for a find that leaves the
    // status blank.
    const QString none;
    const QString noMatch = QStringLiteral("无匹配");
    QTest::newRow("text") << false << QByteArrayList{"1hello world"} << QStringList() << "wor" << kText << "wor"
                          << none;
    QTest::newRow("chinese") << false << QByteArrayList{"1" + AnsiOfText(QStringLiteral("收到数据包：测试"))}
                             << QStringList() << QStringLiteral("数据") << kText << QStringLiteral("数据") << none;
    // Each append ends its line, so a match over two chunks reads with a line break that is in
    // neither the pattern nor the bytes.
    QTest::newRow("chinese across chunks")
        << false << QByteArrayList{"1" + AnsiOfText(QStringLiteral("数据")), "1" + AnsiOfText(QStringLiteral("包"))}
        << QStringList() << QStringLiteral("据包") << kText << QStringLiteral("据\n包") << none;
    // The pattern is the bytes 0D 0A 43: blanks between pairs, a leading blank and either letter
    // case are accepted. The CR LF pair is shown as one line break, hence "\nC".
    QTest::newRow("hex with blanks") << false << QByteArrayList{"1AB\r\nCD"} << QStringList() << " 0d 0A 43" << kHex
                                     << "\nC" << none;
    // The length is given because a plain literal would end at its zero byte: the mark, a, 0 and b
    // make 4.
    QTest::newRow("zero byte") << false << QByteArrayList{QByteArray("1a\0b", 4)} << QStringList() << "0062" << kHex
                               << QStringLiteral("␀b") << none;
    QTest::newRow("across a chunk end") << false << QByteArrayList{"1abc", "1def"} << QStringList() << "cd" << kText
                                        << "c\nd" << none;
    // Connection 1 sent xxAB then CDyy, so ABCD lies in the first and third chunks. Connection 2
    // also has a CD here; the next row has no such twin, as its e can come only from the third
    // chunk.
    QTest::newRow("same connection, another between")
        << false << QByteArrayList{"1xxAB", "2CDzz", "1CDyy"} << QStringList() << "ABCD" << kText << "AB\nCD" << none;
    QTest::newRow("one byte each side of another")
        << false << QByteArrayList{"1xxab", "2cdyy", "1efzz"} << QStringList() << "be" << kText << "b\ne" << none;
    // Connection 1's bytes join to xabcx, with the whole middle chunk inside the match; connection
    // 2's bc and cd lie between and stay out.
    QTest::newRow("three chunks, others between") << false << QByteArrayList{"1xa", "2bc", "1b", "2cd", "1cx"}
                                                  << QStringList() << "abc" << kText << "a\nb\nc" << none;
    QTest::newRow("not across connections")
        << false << QByteArrayList{"1xxAB", "2CDzz"} << QStringList() << "ABCD" << kText << "" << noMatch;
    QTest::newRow("not across a note") << false << QByteArrayList{"1xxAB", "NCDzz"} << QStringList() << "ABCD" << kText
                                       << "" << noMatch;
    QTest::newRow("in a note") << false << QByteArrayList{"1xxAB", "NCDzz"} << QStringList() << "Dz" << kText << "Dz"
                               << none;
    // The needle is in connection 2's chunk, which the filter hides, so it must not be found.
    QTest::newRow("filtered out") << false << QByteArrayList{"1aaa", "2needle"} << QStringList{"127.0.0.1:1"}
                                  << "needle" << kText << "" << noMatch;
    QTest::newRow("filter kept to") << false << QByteArrayList{"1xxAB", "2CDzz", "1CDyy"} << QStringList{"127.0.0.1:1"}
                                    << "ABCD" << kText << "AB\nCD" << none;
    // The pattern is typed as text though the rows show digits: B and C are the bytes 42 and 43,
    // and those digits are selected.
    QTest::newRow("hex view") << true << QByteArrayList{"1ABCD"} << QStringList() << "BC" << kText << "4243" << none;
    QTest::newRow("hex view across chunks") << true << QByteArrayList{"1xxAB", "2CDzz", "1CDyy"} << QStringList()
                                            << "41424344" << kHex << "4142\n4344" << none;
    QTest::newRow("not found") << false << QByteArrayList{"1abc"} << QStringList() << "abd" << kText << "" << noMatch;
    QTest::newRow("bad hex digit") << false << QByteArrayList{"1abc"} << QStringList() << "61 6G" << kHex << ""
                                   << QStringLiteral("“6G”不是十六进制数");
    QTest::newRow("odd hex") << false << QByteArrayList{"1abc"} << QStringList() << "616" << kHex << ""
                             << QStringLiteral("十六进制须为成对的数字");
    // Two digits in all, yet each group between blanks must itself be made of pairs, so "6 1" is
    // refused just as "616" is.
    QTest::newRow("blank inside a byte") << false << QByteArrayList{"1abc"} << QStringList() << "6 1" << kHex << ""
                                         << QStringLiteral("十六进制须为成对的数字");
}

void tst_LogSearch::findBar()
{
    QFETCH(bool, hexView);
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, filter);
    QFETCH(QString, pattern);
    QFETCH(int, mode);
    QFETCH(QString, selected);
    QFETCH(QString, status);

    // Declared before the view, here and in the tests below, so that it is destroyed after the
    // view that holds a pointer to it.
    Capture capture;
    LogView view;
    view.showCapture(&capture, hexView ? LogDocument::Presentation::Hex : LogDocument::Presentation::Text);
    feed(capture, chunks, hexView);
    // Set after the chunks are in, so rows already taken in must be filtered too. An empty set
    // shows every source.
    view.setSourceFilter(QSet<QString>(filter.begin(), filter.end()));
    showView(view);
    // Kept to prove that a find changes the selection only, never the rows.
    const QString before = view.toPlainText();

    QVERIFY(find(view, pattern, mode));
    QCOMPARE(findStatus(view), status);
    QCOMPARE(view.selectedText(), selected);
    QCOMPARE(view.toPlainText(), before);
}

// Whether any pixel of a row of the view's rows is in the selection's colour.
bool rowShowsSelected(LogView &view, int row)
{
    // Judges by what is painted, since selection() gives just two ends and cannot tell whether a
    // row between them is highlighted.
    const QImage image = view.viewport()->grab().toImage();
    const QRgb highlight = view.palette().color(QPalette::Highlight).rgb();
    const int rowHeight = view.fontMetrics().lineSpacing();
    // Rows are counted from the viewport's top, so the view must not be scrolled. With rows 15
    // pixels high, row 2 is y 30 to 44; the height check keeps pixel() inside the image.
    for (int y = row * rowHeight; y < (row + 1) * rowHeight && y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == highlight)
                return true;
        }
    }
    return false;
}

// A match whose two bytes lie in one connection's chunks with another
// connection's chunk between them: only its bytes are shown selected and
// copied, with or without the gutter's labels.
void tst_LogSearch::matchAcrossAnotherChunkShowsOnlyItsBytes()
{
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    feed(capture, {"1xxab", "2cdyy", "1efzz"}, false);
    showView(view);

    QVERIFY(find(view, QStringLiteral("be"), kText));
    QCOMPARE(view.selectedText(), QStringLiteral("b\ne"));
    QVERIFY(rowShowsSelected(view, 0));
    // Row 1 lies between the selection's ends but belongs to connection 2.
    QVERIFY(!rowShowsSelected(view, 1));
    QVERIFY(rowShowsSelected(view, 2));
    view.setFocus();
    // Emptied before each copy, so that text left from an earlier one cannot pass for the new.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("b\ne"));

    const QList<QAction *> actions = view.actions();
    // The action is known only by its label, so a changed label fails at the check below, before
    // the iterator is dereferenced.
    const auto source = std::find_if(actions.begin(), actions.end(), [](const QAction *action) {
        return action->text() == QStringLiteral("显示来源");
    });
    QVERIFY(source != actions.end());
    (*source)->trigger();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("127.0.0.1:1 b\n127.0.0.1:1 e"));

    // Enter goes on from the match, which is the only one: round the end to it.
    QVERIFY(find(view, QStringLiteral("be"), kText));
    QCOMPARE(view.selectedText(), QStringLiteral("b\ne"));
    QCOMPARE(findStatus(view), QStringLiteral("已从开头找起"));
    QVERIFY(!rowShowsSelected(view, 1));

    // A selection made by hand is one piece again.
    view.selectAll();
    // Now connection 2's row is included, unlike in the match.
    QCOMPARE(view.selectedText(), QStringLiteral("xxab\ncdyy\nefzz"));
}

// After "无匹配" the match found before is no longer shown selected.
void tst_LogSearch::noMatchLeavesNothingSelected()
{
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    feed(capture, {"1hello world"}, false);
    showView(view);

    QVERIFY(find(view, QStringLiteral("wor"), kText));
    QCOMPARE(view.selectedText(), QStringLiteral("wor"));
    // Shares its first three letters with the match, but the log has an l where the pattern has m.
    QVERIFY(find(view, QStringLiteral("worm"), kText));
    QCOMPARE(findStatus(view), QStringLiteral("无匹配"));
    QVERIFY(!view.hasSelection());
    QVERIFY(!rowShowsSelected(view, 0));
    // The next find starts where the match was.
    QVERIFY(find(view, QStringLiteral("o"), kText));
    // In "hello world" the match began at column 6, so the next o is at 7; a search from the top
    // would have given 4.
    QCOMPARE(view.selection().first.column, 7);
}

// Enter goes on from the match selected, Shift+Enter back, both round the ends.
void tst_LogSearch::nextAndPreviousWrap()
{
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    feed(capture, {"1a-0", "1b", "1a-1", "2a", "1a", "1-2 a-3"}, false);
    showView(view);

    const auto selectedAt = [&view] {
        const auto [from, to] = view.selection();
        return QStringLiteral("%1:%2-%3:%4").arg(from.line).arg(from.column).arg(to.line).arg(to.column);
    };
    // The ends are exclusive: 0:0-0:2 covers two characters. The fifth step is the first match
    // again, and the only one whose status tells of wrapping.
    const QStringList steps{"0:0-0:2", "2:0-2:2", "4:0-5:1", "5:3-5:5", "0:0-0:2"};
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QVERIFY(find(view, QStringLiteral("a-"), kText));
        QCOMPARE(selectedAt(), steps[i]);
        QCOMPARE(findStatus(view), i == steps.size() - 1 ? QStringLiteral("已从开头找起") : QString());
    }
    QVERIFY(find(view, QStringLiteral("a-"), kText, true));
    QCOMPARE(selectedAt(), QStringLiteral("5:3-5:5"));
    QCOMPARE(findStatus(view), QStringLiteral("已从末尾找起"));
    QVERIFY(find(view, QStringLiteral("a-"), kText, true));
    QCOMPARE(selectedAt(), QStringLiteral("4:0-5:1"));
    QCOMPARE(view.selectedText(), QStringLiteral("a\n-"));
    QCOMPARE(findStatus(view), QString());
}

// A match far down and far to the right is scrolled into sight.
void tst_LogSearch::scrollsMatchIntoSight()
{
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    // One line per append, so the loop's index is the line number. The 3000 dots push the needle
    // well past the right edge of a 480 pixel view.
    for (int i = 0; i < 2000; ++i)
        capture.append(i == 1500 ? QByteArray(3000, '.') + "needle" : QByteArray("line"), Capture::Kind::Received, 1);
    showView(view);
    view.verticalScrollBar()->setValue(0);

    QVERIFY(find(view, QStringLiteral("needle"), kText));
    QCOMPARE(view.selection().first.line, 1500);
    const int rows = view.viewport()->height() / view.fontMetrics().lineSpacing();
    QVERIFY(view.verticalScrollBar()->value() <= 1500);
    // With the bar at v the whole rows in sight are v to v + rows - 1; for 20 rows, v must be from
    // 1481 to 1500.
    QVERIFY(view.verticalScrollBar()->value() > 1500 - rows);
    QVERIFY(view.horizontalScrollBar()->value() > 0);
    QCOMPARE(view.selectedText(), QStringLiteral("needle"));
}

// Ctrl+F, an action of the view in its context menu, opens the bar inside
// the view's frame; Escape, in the bar or in the view, closes it and gives
// the rows their room back.
void tst_LogSearch::barOpensInsideTheView()
{
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    showView(view);
    const QSize size = view.size();
    const int rowsHeight = view.viewport()->height();

    const QList<QAction *> actions = view.actions();
    const auto found = std::find_if(actions.begin(), actions.end(),
                                    [](const QAction *action) { return action->text() == QStringLiteral("查找…"); });
    QVERIFY(found != actions.end());
    QCOMPARE((*found)->shortcut(), QKeySequence(QKeySequence::Find));
    // Works while the view or a child of it, such as the bar's text field, has the focus, and
    // leaves Ctrl+F alone elsewhere in the window.
    QCOMPARE((*found)->shortcutContext(), Qt::WidgetWithChildrenShortcut);

    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    auto *bar = view.findChild<QWidget *>(QStringLiteral("FindBar"));
    QVERIFY(bar->isVisible());
    QVERIFY(findText(view)->hasFocus());
    QCOMPARE(view.size(), size);
    QVERIFY(view.rect().contains(bar->geometry()));
    // QRect's bottom() is the last pixel row inside it, so + 1 means that the bar touches the rows
    // with neither gap nor overlap.
    QCOMPARE(bar->geometry().top(), view.viewport()->geometry().bottom() + 1);
    QVERIFY(view.viewport()->height() < rowsHeight);

    QTest::keyClick(findText(view), Qt::Key_Escape);
    QVERIFY(bar->isHidden());
    QCOMPARE(view.viewport()->height(), rowsHeight);
    QVERIFY(view.hasFocus());

    // Escape in the view closes it too.
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    // The pointer found at the first opening is used again: closing hides the bar and does not
    // delete it.
    QVERIFY(bar->isVisible());
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Escape);
    QVERIFY(bar->isHidden());
}

// A search of a log larger than one progress step: Escape stops it at its
// first progress, no result comes, and the bar stays open until the next Escape.
void tst_LogSearch::escapeStopsRunningSearch()
{
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    // Forty of these put 40 MiB without a match ahead of the needle, so the search is still under
    // way when it first reports progress.
    const QByteArray filler(1024 * 1024, 'x');
    for (int i = 0; i < 40; ++i)
        capture.append(filler, Capture::Kind::Received, 1);
    capture.append("needle", Capture::Kind::Received, 1);
    showView(view);

    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    QLineEdit *text = findText(view);
    text->setText(QStringLiteral("needle"));
    LogSearch *search = searchOf(view);
    // The spies must be listening before Return starts the search, or an early signal would go
    // uncounted.
    QSignalSpy finished(search, &LogSearch::finished);
    QSignalSpy progress(search, &LogSearch::progress);
    // Single shot, because a second Escape, with no search running any more, would close the bar.
    connect(
        search, &LogSearch::progress, text, [text] { QTest::keyClick(text, Qt::Key_Escape); },
        Qt::SingleShotConnection);
    QTest::keyClick(text, Qt::Key_Return);
    QVERIFY(progress.wait(10000));
    QCOMPARE(findStatus(view), QStringLiteral("已停止"));
    QVERIFY(!search->isRunning());

    // The sentinel: a search started after it reports, and is the only one.
    text->setText(QStringLiteral("xxxx"));
    QTest::keyClick(text, Qt::Key_Return);
    QVERIFY(finished.wait(10000));
    // A late result of the stopped search would make this two.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(view.selectedText(), QStringLiteral("xxxx"));
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("FindBar"))->isVisible());
    QTest::keyClick(text, Qt::Key_Escape);
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("FindBar"))->isHidden());
}

// Gives the test program its main() with an application object; the moc include after it is needed
// because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(tst_LogSearch)
#include "tst_logsearch.moc"
