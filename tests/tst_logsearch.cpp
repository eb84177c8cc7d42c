#include "AnsiText.h"
#include "Application.h"
#include "Capture.h"
#include "CaptureSearch.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "LogSearch.h"
#include "LogView.h"
#include "LoopbackClient.h"
#include "MainWindow.h"
#include "MessageBoxCatcher.h"
#include "ServerSocket.h"
#include "WindowFixture.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <map>
#include <vector>

// Finding in a log: the search over a capture, the find bar of a view,
// and both views of the server page with real clients on loopback.
class tst_LogSearch final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matchesAsReadStreamByStream_data();
    void matchesAsReadStreamByStream();
    void emptyPatternFindsNothing();
    void findBar_data();
    void findBar();
    void matchAcrossAnotherChunkShowsOnlyItsBytes();
    void noMatchLeavesNothingSelected();
    void nextAndPreviousWrap();
    void scrollsMatchIntoSight();
    void barOpensInsideTheView();
    void barFitsTheWindow_data();
    void barFitsTheWindow();
    void escapeStopsRunningSearch();
    void findsInServerLogs();
};

namespace {

constexpr int kText = 0;
constexpr int kHex = 1;

QLineEdit *findText(const LogView &view)
{
    return view.findChild<QLineEdit *>(QStringLiteral("FindText"));
}

QString findStatus(const LogView &view)
{
    return view.findChild<QLabel *>(QStringLiteral("FindStatus"))->text();
}

LogSearch *searchOf(const LogView &view)
{
    return view.findChild<LogSearch *>();
}

// Ctrl+F, the pattern, the mode, then Enter (Shift+Enter backwards); waits
// for the search to end when it started one.
bool find(LogView &view, const QString &pattern, int mode, bool backwards = false)
{
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    QLineEdit *text = findText(view);
    if (!text || !text->hasFocus())
        return false;
    view.findChild<QComboBox *>(QStringLiteral("FindMode"))->setCurrentIndex(mode);
    text->setText(pattern);
    QSignalSpy finished(searchOf(view), &LogSearch::finished);
    QTest::keyClick(text, Qt::Key_Return, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    return !searchOf(view)->isRunning() || finished.wait(10000);
}

// Chunks written as a source digit ('1', '2') or 'N' (a note of the view)
// followed by the bytes.
void feed(Capture &capture, const QByteArrayList &chunks, bool hexView)
{
    for (const QByteArray &chunk : chunks) {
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
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.setFocus();
}

struct Expected
{
    CaptureMatch match;
    bool wrapped = false;
};

} // namespace

void tst_LogSearch::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    SetUpApplication();
}

// Random chunks of few letters from three connections and the page's
// notes, so matches run across chunk ends in every way: each search gives
// what reading each connection's bytes (and each note) on its own finds,
// from every starting point, forwards and backwards, around the ends.
void tst_LogSearch::matchesAsReadStreamByStream_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("patternLength");
    QTest::addColumn<bool>("skipSecond");

    QTest::newRow("one byte") << 1u << 1 << false;
    QTest::newRow("two bytes") << 2u << 2 << false;
    QTest::newRow("four bytes") << 3u << 4 << false;
    QTest::newRow("seven bytes") << 4u << 7 << false;
    QTest::newRow("second connection filtered out") << 5u << 3 << true;
}

void tst_LogSearch::matchesAsReadStreamByStream()
{
    QFETCH(quint32, seed);
    QFETCH(int, patternLength);
    QFETCH(bool, skipSecond);

    QRandomGenerator random(seed);
    Capture capture;
    // Per stream (a connection, or one note), its bytes and their offsets.
    std::map<int, std::pair<QByteArray, std::vector<qint64>>> streams;
    qint64 offset = 0;
    for (int k = 0; k < 120; ++k) {
        QByteArray bytes;
        const int size = random.bounded(0, 8);
        for (int i = 0; i < size; ++i)
            bytes += "ab"[random.bounded(2)];
        const int source = random.bounded(0, 4); // 0: a note
        if (source == 0)
            QVERIFY(capture.append(bytes, Capture::Kind::TextNote));
        else
            QVERIFY(capture.append(bytes, Capture::Kind::Received, quint32(source)));
        const int stream = source == 0 ? 100 + k : source;
        if (!(skipSecond && source == 2)) {
            for (int i = 0; i < size; ++i) {
                streams[stream].first += bytes[i];
                streams[stream].second.push_back(offset + i);
            }
        }
        offset += size;
    }
    // A pattern that occurs: taken from the longest stream.
    const auto &longest = streams[1].first.size() >= streams[3].first.size() ? streams[1] : streams[3];
    const QByteArray pattern =
        longest.first.mid(random.bounded(int(longest.first.size()) - patternLength), patternLength);
    QCOMPARE(pattern.size(), patternLength);
    std::vector<CaptureMatch> matches;
    for (const auto &[key, stream] : streams) {
        for (qsizetype at = stream.first.indexOf(pattern); at >= 0; at = stream.first.indexOf(pattern, at + 1)) {
            CaptureMatch match{stream.second[size_t(at)], stream.second[size_t(at + patternLength - 1)] + 1, {}};
            // Its bytes byte by byte, runs of neighbours joined.
            for (qsizetype i = at; i < at + patternLength; ++i) {
                const qint64 byte = stream.second[size_t(i)];
                if (!match.pieces.empty() && match.pieces.back().end == byte)
                    ++match.pieces.back().end;
                else
                    match.pieces.push_back({byte, byte + 1});
            }
            matches.push_back(match);
        }
    }
    std::sort(matches.begin(), matches.end(),
              [](const CaptureMatch &a, const CaptureMatch &b) { return a.begin < b.begin; });
    QVERIFY(matches.size() > 3);

    const std::atomic<bool> stop{false};
    CaptureSearch search(
        capture.snapshot(), pattern,
        [skipSecond](const Capture::Record &record) {
            return !(skipSecond && record.kind == Capture::Kind::Received && record.source == 2);
        },
        stop);
    search.setFirstWindow(5);
    for (qint64 from = 0; from <= offset; ++from) {
        Expected next{matches.front(), true};
        for (const CaptureMatch &match : matches) {
            if (match.begin >= from) {
                next = {match, false};
                break;
            }
        }
        Expected previous{matches.back(), true};
        for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
            if (it->begin < from) {
                previous = {*it, false};
                break;
            }
        }
        const CaptureSearch::Result forwards = search.next(from);
        QCOMPARE(forwards.match.begin, next.match.begin);
        QCOMPARE(forwards.match.end, next.match.end);
        QVERIFY(forwards.match.pieces == next.match.pieces);
        QCOMPARE(forwards.wrapped, next.wrapped);
        const CaptureSearch::Result backwards = search.previous(from);
        QCOMPARE(backwards.match.begin, previous.match.begin);
        QCOMPARE(backwards.match.end, previous.match.end);
        QVERIFY(backwards.match.pieces == previous.match.pieces);
        QCOMPARE(backwards.wrapped, previous.wrapped);
    }
}

void tst_LogSearch::emptyPatternFindsNothing()
{
    // Chunks of one stream that run on into each other, and a note.
    Capture capture;
    QVERIFY(capture.append("abc", Capture::Kind::Received, 1));
    QVERIFY(capture.append("de", Capture::Kind::Received, 1));
    QVERIFY(capture.append("note", Capture::Kind::TextNote));
    const std::atomic<bool> stop{false};
    CaptureSearch search(
        capture.snapshot(), QByteArray(), [](const Capture::Record &) { return true; }, stop);
    search.setFirstWindow(2);
    for (qint64 from = 0; from <= 9; ++from) {
        const CaptureSearch::Result forwards = search.next(from);
        QVERIFY(!forwards.match.isValid());
        QVERIFY(forwards.match.pieces.empty());
        QVERIFY(!forwards.failed);
        const CaptureSearch::Result backwards = search.previous(from);
        QVERIFY(!backwards.match.isValid());
        QVERIFY(backwards.match.pieces.empty());
        QVERIFY(!backwards.failed);
    }
}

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

    const QString none;
    const QString noMatch = QStringLiteral("无匹配");
    QTest::newRow("text") << false << QByteArrayList{"1hello world"} << QStringList() << "wor" << kText << "wor"
                          << none;
    QTest::newRow("chinese") << false << QByteArrayList{"1" + AnsiOfText(QStringLiteral("收到数据包：测试"))}
                             << QStringList() << QStringLiteral("数据") << kText << QStringLiteral("数据") << none;
    QTest::newRow("chinese across chunks")
        << false << QByteArrayList{"1" + AnsiOfText(QStringLiteral("数据")), "1" + AnsiOfText(QStringLiteral("包"))}
        << QStringList() << QStringLiteral("据包") << kText << QStringLiteral("据\n包") << none;
    QTest::newRow("hex with blanks") << false << QByteArrayList{"1AB\r\nCD"} << QStringList() << " 0d 0A 43" << kHex
                                     << "\nC" << none;
    QTest::newRow("zero byte") << false << QByteArrayList{QByteArray("1a\0b", 4)} << QStringList() << "0062" << kHex
                               << QStringLiteral("␀b") << none;
    QTest::newRow("across a chunk end") << false << QByteArrayList{"1abc", "1def"} << QStringList() << "cd" << kText
                                        << "c\nd" << none;
    QTest::newRow("same connection, another between")
        << false << QByteArrayList{"1xxAB", "2CDzz", "1CDyy"} << QStringList() << "ABCD" << kText << "AB\nCD" << none;
    QTest::newRow("one byte each side of another")
        << false << QByteArrayList{"1xxab", "2cdyy", "1efzz"} << QStringList() << "be" << kText << "b\ne" << none;
    QTest::newRow("three chunks, others between") << false << QByteArrayList{"1xa", "2bc", "1b", "2cd", "1cx"}
                                                  << QStringList() << "abc" << kText << "a\nb\nc" << none;
    QTest::newRow("not across connections")
        << false << QByteArrayList{"1xxAB", "2CDzz"} << QStringList() << "ABCD" << kText << "" << noMatch;
    QTest::newRow("not across a note") << false << QByteArrayList{"1xxAB", "NCDzz"} << QStringList() << "ABCD" << kText
                                       << "" << noMatch;
    QTest::newRow("in a note") << false << QByteArrayList{"1xxAB", "NCDzz"} << QStringList() << "Dz" << kText << "Dz"
                               << none;
    QTest::newRow("filtered out") << false << QByteArrayList{"1aaa", "2needle"} << QStringList{"127.0.0.1:1"}
                                  << "needle" << kText << "" << noMatch;
    QTest::newRow("filter kept to") << false << QByteArrayList{"1xxAB", "2CDzz", "1CDyy"} << QStringList{"127.0.0.1:1"}
                                    << "ABCD" << kText << "AB\nCD" << none;
    QTest::newRow("hex view") << true << QByteArrayList{"1ABCD"} << QStringList() << "BC" << kText << "4243" << none;
    QTest::newRow("hex view across chunks") << true << QByteArrayList{"1xxAB", "2CDzz", "1CDyy"} << QStringList()
                                            << "41424344" << kHex << "4142\n4344" << none;
    QTest::newRow("not found") << false << QByteArrayList{"1abc"} << QStringList() << "abd" << kText << "" << noMatch;
    QTest::newRow("bad hex digit") << false << QByteArrayList{"1abc"} << QStringList() << "61 6G" << kHex << ""
                                   << QStringLiteral("“6G”不是十六进制数");
    QTest::newRow("odd hex") << false << QByteArrayList{"1abc"} << QStringList() << "616" << kHex << ""
                             << QStringLiteral("十六进制须为成对的数字");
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

    Capture capture;
    LogView view;
    view.showCapture(&capture, hexView ? LogDocument::Presentation::Hex : LogDocument::Presentation::Text);
    feed(capture, chunks, hexView);
    view.setSourceFilter(QSet<QString>(filter.begin(), filter.end()));
    showView(view);
    const QString before = view.toPlainText();

    QVERIFY(find(view, pattern, mode));
    QCOMPARE(findStatus(view), status);
    QCOMPARE(view.selectedText(), selected);
    QCOMPARE(view.toPlainText(), before);
}

// Whether any pixel of a row of the view's rows is in the selection's colour.
bool rowShowsSelected(LogView &view, int row)
{
    const QImage image = view.viewport()->grab().toImage();
    const QRgb highlight = view.palette().color(QPalette::Highlight).rgb();
    const int rowHeight = view.fontMetrics().lineSpacing();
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
    QVERIFY(!rowShowsSelected(view, 1));
    QVERIFY(rowShowsSelected(view, 2));
    view.setFocus();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("b\ne"));

    const QList<QAction *> actions = view.actions();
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
    QVERIFY(find(view, QStringLiteral("worm"), kText));
    QCOMPARE(findStatus(view), QStringLiteral("无匹配"));
    QVERIFY(!view.hasSelection());
    QVERIFY(!rowShowsSelected(view, 0));
    // The next find starts where the match was.
    QVERIFY(find(view, QStringLiteral("o"), kText));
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
    for (int i = 0; i < 2000; ++i)
        capture.append(i == 1500 ? QByteArray(3000, '.') + "needle" : QByteArray("line"), Capture::Kind::Received, 1);
    showView(view);
    view.verticalScrollBar()->setValue(0);

    QVERIFY(find(view, QStringLiteral("needle"), kText));
    QCOMPARE(view.selection().first.line, 1500);
    const int rows = view.viewport()->height() / view.fontMetrics().lineSpacing();
    QVERIFY(view.verticalScrollBar()->value() <= 1500);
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
    QCOMPARE((*found)->shortcutContext(), Qt::WidgetWithChildrenShortcut);

    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    auto *bar = view.findChild<QWidget *>(QStringLiteral("FindBar"));
    QVERIFY(bar->isVisible());
    QVERIFY(findText(view)->hasFocus());
    QCOMPARE(view.size(), size);
    QVERIFY(view.rect().contains(bar->geometry()));
    QCOMPARE(bar->geometry().top(), view.viewport()->geometry().bottom() + 1);
    QVERIFY(view.viewport()->height() < rowsHeight);

    QTest::keyClick(findText(view), Qt::Key_Escape);
    QVERIFY(bar->isHidden());
    QCOMPARE(view.viewport()->height(), rowsHeight);
    QVERIFY(view.hasFocus());

    // Escape in the view closes it too.
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Escape);
    QVERIFY(bar->isHidden());
}

void tst_LogSearch::barFitsTheWindow_data()
{
    QTest::addColumn<bool>("time");
    QTest::addColumn<bool>("source");

    QTest::newRow("no column") << false << false;
    QTest::newRow("time") << true << false;
    QTest::newRow("time and source") << true << true;
}

// At the size the window opens at, with a client's chunk in the server's
// text log: every control of the find bar lies inside the bar, inside the
// view, none on another, none narrower than it asks to be, and each of
// the bar's texts whole, with and without the time and source column.
void tst_LogSearch::barFitsTheWindow()
{
    QFETCH(bool, time);
    QFETCH(bool, source);

    MessageBoxCatcher catcher;
    WindowFixture fixture;
    QVERIFY(fixture.openWindow());
    const QSize normalSize = fixture.window()->size();
    fixture.control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(fixture.control<QPushButton>("BtnListen"), Qt::LeftButton);
    auto *server = fixture.control<TServerSocket>("ServerSocket");
    QVERIFY(server->Active());
    LoopbackClient client(server->LocalPort());
    QVERIFY(client.connected);
    client.write("hello");
    QTRY_COMPARE(fixture.control<EntryField>("EdtReceiveCount")->text(), QStringLiteral("5"));

    auto *view = fixture.control<LogView>("MemoASCII");
    for (QAction *action : view->actions()) {
        if (action->text() == QStringLiteral("显示时间"))
            action->setChecked(time);
        else if (action->text() == QStringLiteral("显示来源"))
            action->setChecked(source);
    }
    QCOMPARE(view->findChild<QWidget *>(QStringLiteral("LogGutter"))->isVisible(), time || source);
    view->setFocus();
    const QStringList patterns{QStringLiteral("616"), QStringLiteral("61 6G"), QStringLiteral("61 61 61"),
                               QStringLiteral("68")};
    const QStringList says{QStringLiteral("十六进制须为成对的数字"), QStringLiteral("“6G”不是十六进制数"),
                           QStringLiteral("无匹配"), QString()};
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        QVERIFY(find(*view, patterns[i], kHex));
        QCOMPARE(findStatus(*view), says[i]);
        QCOMPARE(fixture.window()->size(), normalSize);

        auto *bar = view->findChild<QWidget *>(QStringLiteral("FindBar"));
        QVERIFY(bar->isVisible());
        QVERIFY(view->rect().contains(bar->geometry()));
        QVERIFY(!bar->geometry().intersects(view->viewport()->geometry()));
        for (const QWidget *scrollBar :
             {static_cast<QWidget *>(view->horizontalScrollBar()), static_cast<QWidget *>(view->verticalScrollBar())})
            QVERIFY(!bar->geometry().intersects(QRect(scrollBar->mapTo(view, QPoint()), scrollBar->size())));
        const QList<QWidget *> controls = bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(controls.size(), 6);
        for (const QWidget *control : controls) {
            const QString name = control->objectName();
            QVERIFY2(control->isVisible(), qPrintable(name));
            QVERIFY2(bar->rect().contains(control->geometry()), qPrintable(name));
            QVERIFY2(control->width() >= control->sizeHint().width(), qPrintable(name));
            QVERIFY2(control->height() >= control->sizeHint().height(), qPrintable(name));
            for (const QWidget *other : controls) {
                if (other != control)
                    QVERIFY2(!control->geometry().intersects(other->geometry()), qPrintable(name));
            }
        }
        const auto *status = bar->findChild<QLabel *>(QStringLiteral("FindStatus"));
        QVERIFY(status->contentsRect().width() >= status->fontMetrics().horizontalAdvance(status->text()));
        const auto *mode = bar->findChild<QComboBox *>(QStringLiteral("FindMode"));
        QCOMPARE(mode->currentText(), QStringLiteral("十六进制"));
        QVERIFY(mode->width() > mode->fontMetrics().horizontalAdvance(mode->currentText()));
    }
    QCOMPARE(catcher.boxes.size(), 0);
    fixture.closeWindow();
}

// A search of a log larger than one progress step: Escape stops it at its
// first progress, no result comes, and the bar stays open until the next Escape.
void tst_LogSearch::escapeStopsRunningSearch()
{
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    const QByteArray filler(1024 * 1024, 'x');
    for (int i = 0; i < 40; ++i)
        capture.append(filler, Capture::Kind::Received, 1);
    capture.append("needle", Capture::Kind::Received, 1);
    showView(view);

    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    QLineEdit *text = findText(view);
    text->setText(QStringLiteral("needle"));
    LogSearch *search = searchOf(view);
    QSignalSpy finished(search, &LogSearch::finished);
    QSignalSpy progress(search, &LogSearch::progress);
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
    QCOMPARE(finished.size(), 1);
    QCOMPARE(view.selectedText(), QStringLiteral("xxxx"));
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("FindBar"))->isVisible());
    QTest::keyClick(text, Qt::Key_Escape);
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("FindBar"))->isHidden());
}

// The server page with two real clients: a match that runs from one
// client's chunk into its next, across the other client's chunk, in both
// views, selected and copied as shown.
void tst_LogSearch::findsInServerLogs()
{
    MessageBoxCatcher catcher;
    WindowFixture fixture;
    QVERIFY(fixture.openWindow());
    QVERIFY(QTest::qWaitForWindowActive(fixture.window()));
    fixture.control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(fixture.control<QPushButton>("BtnListen"), Qt::LeftButton);
    auto *server = fixture.control<TServerSocket>("ServerSocket");
    QVERIFY(server->Active());
    LoopbackClient first(server->LocalPort(), LoopbackClient::Reading::AsTheLoopTurns, "127.0.0.1");
    LoopbackClient second(server->LocalPort(), LoopbackClient::Reading::AsTheLoopTurns, "127.0.0.2");
    QVERIFY(first.connected && second.connected);
    QTRY_COMPARE(server->ActiveConnections(), 2);
    auto *count = fixture.control<EntryField>("EdtReceiveCount");
    // One chunk at a time: each is in before the next is sent.
    first.write("xxAB");
    QTRY_COMPARE(count->text(), QStringLiteral("4"));
    second.write("CDzz");
    QTRY_COMPARE(count->text(), QStringLiteral("8"));
    first.write("CDyy");
    QTRY_COMPARE(count->text(), QStringLiteral("12"));

    auto *text = fixture.control<LogView>("MemoASCII");
    text->setFocus();
    QVERIFY(find(*text, QStringLiteral("ABCD"), kText));
    QCOMPARE(text->selectedText(), QStringLiteral("AB\nCD"));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AB\nCD"));

    fixture.control<QTabWidget>("PageControl2")->setCurrentIndex(1);
    auto *hex = fixture.control<LogView>("MemoHEX");
    hex->setFocus();
    QVERIFY(find(*hex, QStringLiteral("43 44 7A"), kHex));
    QCOMPARE(hex->selectedText(), QStringLiteral("43447A"));
    QVERIFY(find(*hex, QStringLiteral("43 44 7A"), kHex));
    QCOMPARE(findStatus(*hex), QStringLiteral("已从开头找起"));
    QVERIFY(find(*hex, QStringLiteral("42 43"), kHex));
    QCOMPARE(hex->selectedText(), QStringLiteral("42\n43"));
    QCOMPARE(text->property("plainText").toString(), QStringLiteral("xxAB\nCDzz\nCDyy"));
    QCOMPARE(catcher.boxes.size(), 0);
    fixture.closeWindow();
}

QTEST_MAIN(tst_LogSearch)
#include "tst_logsearch.moc"
