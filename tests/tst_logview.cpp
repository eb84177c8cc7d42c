#include "Capture.h"
#include "CopiedText.h"
#include "LogView.h"
#include "StallWatch.h"

#include <QAction>
#include <QClipboard>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>

// What the tests hold the content to: every append ends its line, and
// plainText joins the lines with "\n", so appends "A" then "B" read "A\nB",
// no appends read "", and a chunk that ends with a line break ("AB\r\n")
// leaves an empty line after it.
class TestLogView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void content_data();
    void content();
    void controlPicturesAreDrawn_data();
    void controlPicturesAreDrawn();
    void undecodableBytes_data();
    void undecodableBytes();
    void copyAll_data();
    void copyAll();
    void dragSelectsAcrossLines();
    void doubleClickSelectsWord_data();
    void doubleClickSelectsWord();
    void copyKeysBeatWindowShortcuts();
    void longLineCopiesWhole_data();
    void longLineCopiesWhole();
    void doubleByteCharactersStayWholeInLongLine_data();
    void doubleByteCharactersStayWholeInLongLine();
    void scrollBarsAndWordWrap_data();
    void scrollBarsAndWordWrap();
    void barsSignalEveryValueChange();
    void hugeLineScrollsSideways_data();
    void hugeLineScrollsSideways();
    void followsEndOnlyWhenAtEnd();
    void millionLines();
    void longLogClearedAndRefilled();
    void hugeLines();
    void sharesAndReleasesChunks();
    void filterFillsWithoutStall_data();
    void filterFillsWithoutStall();
};

namespace {

// An operation on a view: 'T' appends a text line, 'H' a hex line, 'C'
// clears; the bytes after the letter are the chunk.
void apply(LogView &view, const QByteArrayList &operations)
{
    for (const QByteArray &operation : operations) {
        const QByteArray bytes = operation.mid(1);
        switch (operation.at(0)) {
        case 'T':
            view.appendLine(bytes);
            break;
        case 'H':
            view.appendHexLine(bytes);
            break;
        default:
            view.clear();
        }
    }
}

QByteArray bytes(const char *data, int size)
{
    return QByteArray(data, size);
}

void showView(LogView &view)
{
    view.resize(420, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
}

void dragOnViewport(LogView &view, QPoint from, QPoint to)
{
    QWidget *viewport = view.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
}

// Selects the first row from the viewport's left edge to its right edge,
// and gives what it shows.
QString firstRowShown(LogView &view)
{
    const int middle = view.fontMetrics().lineSpacing() / 2;
    dragOnViewport(view, QPoint(0, middle), QPoint(view.viewport()->width() - 1, middle));
    return view.selectedText();
}

QAction *wordWrapAction(const LogView &view)
{
    const QList<QAction *> actions = view.actions();
    const auto found = std::find_if(actions.begin(), actions.end(),
                                    [](const QAction *action) { return action->text() == QStringLiteral("自动换行"); });
    return found == actions.end() ? nullptr : *found;
}

// Paints the view with its scroll bar at the start, the middle and the end.
void paintAcross(LogView &view)
{
    QScrollBar *bar = view.verticalScrollBar();
    view.viewport()->repaint();
    for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        view.viewport()->repaint();
        QVERIFY(!view.grab().isNull());
    }
}

} // namespace

void TestLogView::initTestCase()
{
    // Logs are captured under a cache folder of the tests' own.
    QStandardPaths::setTestModeEnabled(true);
}

void TestLogView::content_data()
{
    QTest::addColumn<QByteArrayList>("operations");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("lines");

    QTest::newRow("none") << QByteArrayList{} << QString() << qint64(0);
    QTest::newRow("empty") << QByteArrayList{"T"} << QString() << qint64(1);
    QTest::newRow("two empty") << QByteArrayList{"T", "T"} << QStringLiteral("\n") << qint64(2);
    QTest::newRow("crlf") << QByteArrayList{"TAB\r\n", "TC"} << QStringLiteral("AB\n\nC") << qint64(3);
    QTest::newRow("lone breaks") << QByteArrayList{"TA\nB\rC"} << QStringLiteral("A\nB\nC") << qint64(3);
    QTest::newRow("lf cr") << QByteArrayList{"TA\n\rB"} << QStringLiteral("A\n\nB") << qint64(3);
    QTest::newRow("zero") << QByteArrayList{bytes("TA\0B\0", 5)} << QStringLiteral("A\u2400B\u2400") << qint64(1);
    QTest::newRow("controls") << QByteArrayList{bytes("T\x01\x07\x1B\x1F\x7F\t.", 8)}
                              << QStringLiteral("\u2401\u2407\u241B\u241F\u2421\t.") << qint64(1);
    QTest::newRow("gbk") << QByteArrayList{"T\xD6\xD0\xCE\xC4"} << QStringLiteral("中文") << qint64(1);
    QTest::newRow("cut char") << QByteArrayList{"TA\xD6"} << QStringLiteral("A\uFFFD") << qint64(1);
    QTest::newRow("hex crlf") << QByteArrayList{"HAB\r\n"} << QStringLiteral("41420D0A") << qint64(1);
    QTest::newRow("hex edges") << QByteArrayList{bytes("H\x00\x7F\x80\xFF", 5)} << QStringLiteral("007F80FF")
                               << qint64(1);
    QTest::newRow("hex empty") << QByteArrayList{"H"} << QString() << qint64(1);
    QTest::newRow("mixed") << QByteArrayList{"Tone", "H\x01\xAB", "Ttwo\r\n"} << QStringLiteral("one\n01AB\ntwo\n")
                           << qint64(4);
    QTest::newRow("error") << QByteArrayList{"TSocket Error Info:Time=12:00:00;Code=104", "T "}
                           << QStringLiteral("Socket Error Info:Time=12:00:00;Code=104\n ") << qint64(2);
    QTest::newRow("cleared") << QByteArrayList{"Tone", "Htwo", "C", "Tafter"} << QStringLiteral("after") << qint64(1);
    QTest::newRow("clear") << QByteArrayList{"Tone\r\n", "C"} << QString() << qint64(0);
}

void TestLogView::content()
{
    QFETCH(QByteArrayList, operations);
    QFETCH(QString, text);
    QFETCH(qint64, lines);

    LogView view;
    apply(view, operations);
    QCOMPARE(view.toPlainText(), text);
    QCOMPARE(view.property("plainText").toString(), text);
    QCOMPARE(view.lineCount(), lines);
}

void TestLogView::controlPicturesAreDrawn_data()
{
    QTest::addColumn<QFont>("font");

    QTest::newRow("application font") << QFont();
    // The font the window's "宋体" falls back to.
    QTest::newRow("cjk font") << QFont(QStringLiteral("Noto Sans CJK SC"), 9);
}

// Every control character a text log shows, it shows as its picture, and
// the picture is drawn from a font that has it: not as the missing-glyph
// box, which is alike for all, but each in a drawing of its own.
void TestLogView::controlPicturesAreDrawn()
{
    QFETCH(QFont, font);
    if (font != QFont())
        QVERIFY2(QFontInfo(font).family() == font.family(), "fonts-noto-cjk, which the README installs, is missing");

    QByteArray controls;
    for (int byte = 0; byte < 0x20; ++byte) {
        if (byte != '\t' && byte != '\n' && byte != '\r')
            controls += char(byte);
    }
    controls += '\x7F';
    QSet<QByteArray> drawings;
    for (const char byte : std::as_const(controls)) {
        LogView view;
        view.setFont(font);
        showView(view);
        view.appendLine(QByteArray(1, byte));
        const QString shown = view.toPlainText();
        QCOMPARE(shown.size(), 1);
        const QString what = QStringLiteral("byte %1, shown as U+%2")
                                 .arg(uchar(byte), 2, 16, QLatin1Char('0'))
                                 .arg(shown.at(0).unicode(), 4, 16, QLatin1Char('0'));
        QVERIFY2(shown.at(0).isPrint(),
                 qPrintable(what + QStringLiteral(": a control character, which no font draws")));

        QTextLayout layout(shown, view.font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QCOMPARE(runs.size(), 1);
        if (runs.front().glyphIndexes().contains(0u))
            QFAIL(qPrintable(what
                             + QStringLiteral(" is the missing-glyph box: no font installed has it; "
                                              "fonts-symbola has the control pictures")));

        view.viewport()->repaint();
        const QImage drawn = view.viewport()->grab().toImage();
        drawings.insert(QByteArray(reinterpret_cast<const char *>(drawn.constBits()), drawn.sizeInBytes()));
    }
    QCOMPARE(drawings.size(), controls.size());
}

void TestLogView::undecodableBytes_data()
{
    QTest::addColumn<QByteArray>("chunk");

    QTest::newRow("bad bytes") << QByteArray("\x80\xFF\xD6\x7F\xFE\xFF");
    QTest::newRow("lead lf") << QByteArray("\xD6\n\xD6");
    QTest::newRow("leads") << QByteArray(5000, '\xD6');
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    QRandomGenerator random(20240611);
    for (char &b : noise)
        b = char(random.bounded(256));
    QTest::newRow("noise") << noise;
}

void TestLogView::undecodableBytes()
{
    QFETCH(QByteArray, chunk);

    // Whatever the bytes, the view paints, and what a selection copies is
    // the shown text.
    LogView view;
    showView(view);
    view.appendLine(chunk);
    view.appendLine("end");
    paintAcross(view);
    QVERIFY(view.toPlainText().endsWith(QLatin1String("\nend")));
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(copied(view), view.toPlainText());
}

void TestLogView::copyAll_data()
{
    QTest::addColumn<QByteArrayList>("operations");
    QTest::addColumn<QString>("text");

    QTest::newRow("text") << QByteArrayList{"Tfirst\r\nsecond", bytes("T\xD6\xD0\0", 4), "T"}
                          << QStringLiteral("first\nsecond\n中\u2400\n");
    QTest::newRow("hex") << QByteArrayList{"HAB\r\n", bytes("H\0\xFF", 3)} << QStringLiteral("41420D0A\n00FF");
}

void TestLogView::copyAll()
{
    QFETCH(QByteArrayList, operations);
    QFETCH(QString, text);

    LogView view;
    showView(view);
    apply(view, operations);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(copied(view), text);
}

void TestLogView::dragSelectsAcrossLines()
{
    LogView view;
    showView(view);
    view.appendLine("first\r\nsecond");
    view.appendLine("third");
    view.viewport()->repaint();

    // From the left edge of the first row to past the end of the second.
    const int rowHeight = view.fontMetrics().lineSpacing();
    dragOnViewport(view, QPoint(0, rowHeight / 2), QPoint(view.viewport()->width() - 1, rowHeight * 3 / 2));
    QCOMPARE(view.selectedText(), QStringLiteral("first\nsecond"));
    QCOMPARE(copied(view), QStringLiteral("first\nsecond"));
}

void TestLogView::doubleClickSelectsWord_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("word");

    // before: the shown text left of the word, to find where to click.
    QTest::newRow("ascii") << QByteArray("alpha beta;gamma") << false << QStringLiteral("alpha ")
                           << QStringLiteral("beta");
    QTest::newRow("gbk") << QByteArray("x \xD6\xD0\xCE\xC4\xD7\xD6, y") << false << QStringLiteral("x ")
                         << QStringLiteral("中文字");
    QTest::newRow("hex byte") << QByteArray("ABCD") << true << QStringLiteral("41") << QStringLiteral("42");
}

void TestLogView::doubleClickSelectsWord()
{
    QFETCH(QByteArray, chunk);
    QFETCH(bool, hex);
    QFETCH(QString, before);
    QFETCH(QString, word);

    LogView view;
    showView(view);
    if (hex)
        view.appendHexLine(chunk);
    else
        view.appendLine(chunk);
    view.viewport()->repaint();
    // Aim at the middle of the word's first character.
    const QFontMetrics metrics = view.fontMetrics();
    const int x = metrics.horizontalAdvance(before) + metrics.horizontalAdvance(word.left(1)) / 2 + 3;
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(x, metrics.lineSpacing() / 2));
    QCOMPARE(view.selectedText(), word);
}

void TestLogView::copyKeysBeatWindowShortcuts()
{
    // A window-wide Ctrl+C must not take the key from a focused log.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = new LogView;
    layout->addWidget(view);
    QAction windowCopy;
    windowCopy.setShortcut(QKeySequence::Copy);
    window.addAction(&windowCopy);
    bool windowCopied = false;
    connect(&windowCopy, &QAction::triggered, this, [&] { windowCopied = true; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    view->appendLine("shown");
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(copied(*view), QStringLiteral("shown"));
    QVERIFY(!windowCopied);
}

void TestLogView::longLineCopiesWhole_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::newRow("wrapped") << true;
    QTest::newRow("unwrapped") << false;
}

void TestLogView::longLineCopiesWhole()
{
    QFETCH(bool, wrap);

    // A line wider than the view, over many rows or scrolled sideways:
    // copying it gives the line, not the rows or the part in sight.
    QByteArray line;
    for (int i = 0; i < 2000; ++i)
        line += "\xD6\xD0x";
    LogView view;
    view.setWordWrap(wrap);
    showView(view);
    view.appendLine(line);
    view.appendHexLine(line);
    paintAcross(view);
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    const QString text = copied(view);
    QCOMPARE(text,
             QStringLiteral("中x").repeated(2000) + QLatin1Char('\n') + QString::fromLatin1(line.toHex().toUpper()));
}

void TestLogView::doubleByteCharactersStayWholeInLongLine_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::newRow("wrapped") << true;
    QTest::newRow("unwrapped") << false;
}

void TestLogView::doubleByteCharactersStayWholeInLongLine()
{
    QFETCH(bool, wrap);

    // One ASCII byte, then double-byte characters only: rows, or the part
    // of the line in sight, begin at odd columns, far past any nearby
    // single-byte character.
    QByteArray line = "A";
    line += QByteArray("\xD6\xD0").repeated(4 * 1024 * 1024);
    LogView view;
    view.setWordWrap(wrap);
    showView(view);
    view.appendLine(line);
    paintAcross(view);
    QScrollBar *bar = wrap ? view.verticalScrollBar() : view.horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    for (const int value : {bar->maximum() / 2, bar->maximum() / 2 + 1, bar->maximum()}) {
        bar->setValue(value);
        view.viewport()->repaint();
        const int rowHeight = view.fontMetrics().lineSpacing();
        const int lastRow = wrap ? rowHeight * 5 / 2 : rowHeight / 2;
        dragOnViewport(view, QPoint(0, rowHeight / 2), QPoint(view.viewport()->width() - 1, lastRow));
        const QString selected = view.selectedText();
        QVERIFY(selected.size() > 10);
        QCOMPARE(selected, QStringLiteral("中").repeated(selected.size()));
    }
}

void TestLogView::scrollBarsAndWordWrap_data()
{
    QTest::addColumn<bool>("hex");
    QTest::newRow("text") << false;
    QTest::newRow("hex") << true;
}

void TestLogView::scrollBarsAndWordWrap()
{
    QFETCH(bool, hex);

    // Both bars are always shown, disabled while there is nothing to
    // scroll; text and hex lines alike scroll sideways until the context
    // menu's word wrap is switched on.
    LogView view;
    showView(view);
    QScrollBar *vertical = view.verticalScrollBar();
    QScrollBar *horizontal = view.horizontalScrollBar();
    QCOMPARE(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(vertical->isVisible() && !vertical->isEnabled());
    QVERIFY(horizontal->isVisible() && !horizontal->isEnabled());
    QVERIFY(!view.wordWrap());
    QAction *wrap = wordWrapAction(view);
    QVERIFY(wrap);
    QVERIFY(wrap->isCheckable() && !wrap->isChecked());
    QStringList menu;
    for (const QAction *action : view.actions()) {
        if (!action->isSeparator())
            menu.append(action->text());
    }
    QCOMPARE(
        menu,
        QStringList({"复制(&C)", "全选", "自动换行", "显示时间", "显示来源", "显示发送的数据", "保存…", "保存原始数据…",
                     "导出为 pcapng…", "导出密钥日志…", "显示连接事件", "自动保存…", "编码", "查找…"}));

    const QByteArray line = QByteArray("0123456789").repeated(1000);
    if (hex)
        view.appendHexLine(line);
    else
        view.appendLine(line);
    view.viewport()->repaint();
    QVERIFY(horizontal->isEnabled());
    QVERIFY(!vertical->isEnabled());
    horizontal->setValue(horizontal->maximum());
    view.viewport()->repaint();
    const QString end = firstRowShown(view);
    QVERIFY(end.size() > 10);
    QVERIFY(QString::fromLatin1(hex ? line.toHex().toUpper() : line).endsWith(end));

    wrap->trigger();
    QVERIFY(view.wordWrap());
    view.viewport()->repaint();
    QTRY_VERIFY(!horizontal->isEnabled());
    QVERIFY(vertical->isEnabled());
    QCOMPARE(horizontal->value(), 0);

    wrap->trigger();
    QVERIFY(!view.wordWrap());
    view.viewport()->repaint();
    QVERIFY(horizontal->isEnabled());
    QVERIFY(!vertical->isEnabled());
}

void TestLogView::barsSignalEveryValueChange()
{
    // A bar whose end comes before its value moves it back: the scroll area
    // hears of it as of any other move, or it would take a later move back
    // to the old value for no move at all.
    LogView view;
    showView(view);
    for (int i = 0; i < 50; ++i)
        view.appendLine(QByteArray("0123456789").repeated(100));
    QScrollBar *vertical = view.verticalScrollBar();
    QScrollBar *horizontal = view.horizontalScrollBar();
    view.setWordWrap(true);
    view.viewport()->repaint();
    QVERIFY(vertical->value() > 0);
    QCOMPARE(vertical->value(), vertical->maximum());

    QSignalSpy verticalMoves(vertical, &QScrollBar::valueChanged);
    view.setWordWrap(false);
    view.viewport()->repaint();
    QVERIFY(!verticalMoves.isEmpty());
    QCOMPARE(verticalMoves.last().first().toInt(), vertical->value());

    horizontal->setValue(horizontal->maximum());
    QVERIFY(horizontal->value() > 0);
    QSignalSpy horizontalMoves(horizontal, &QScrollBar::valueChanged);
    view.setWordWrap(true);
    view.viewport()->repaint();
    QCOMPARE(horizontal->value(), 0);
    QVERIFY(!horizontalMoves.isEmpty());
    QCOMPARE(horizontalMoves.last().first().toInt(), 0);
}

void TestLogView::hugeLineScrollsSideways_data()
{
    QTest::addColumn<bool>("hex");
    QTest::newRow("text") << false;
    QTest::newRow("hex") << true;
}

void TestLogView::hugeLineScrollsSideways()
{
    QFETCH(bool, hex);

    // A line of 300 MiB is wider than an int counts pixels. Each 16-byte
    // record names its own offset, so what the view shows tells where in
    // the line it is.
    constexpr qint64 recordSize = 16;
    constexpr qint64 size = 300 * 1024 * 1024;
    QByteArray line(size, Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += recordSize)
        std::snprintf(line.data() + offset, recordSize, "%015lld", offset);
    for (qint64 offset = recordSize - 1; offset < size; offset += recordSize)
        line[offset] = ' ';
    LogView view;
    showView(view);
    // Wide enough to show a whole record as hex, wherever it starts.
    view.resize(900, 200);
    if (hex)
        view.appendHexLine(line);
    else
        view.appendLine(line);
    view.viewport()->repaint();

    // More pixels wide than a scroll bar's int can count.
    QVERIFY(size * view.fontMetrics().horizontalAdvance(QLatin1Char('0')) > INT_MAX);
    QScrollBar *bar = view.horizontalScrollBar();
    QVERIFY(bar->isEnabled());
    QVERIFY(bar->maximum() > 0);
    // The first whole record in sight; the hex digits shown may begin in
    // the middle of a byte.
    const auto firstOffsetShown = [&] {
        const QString shown = firstRowShown(view);
        for (const qsizetype skip : {0, 1}) {
            // fromHex() pairs digits from the end: give it whole bytes.
            const QString digits = shown.mid(skip, (shown.size() - skip) & ~1);
            const QString text = hex ? QString::fromLatin1(QByteArray::fromHex(digits.toLatin1())) : shown;
            const qsizetype space = text.indexOf(QLatin1Char(' '));
            const QString record = text.mid(space + 1, recordSize - 1);
            bool ok = false;
            const qint64 offset = record.toLongLong(&ok);
            if (ok && record.size() == recordSize - 1 && offset % recordSize == 0)
                return offset;
        }
        return qint64(-1);
    };
    // Bytes in sight: a screenful, counted generously.
    const qint64 inSight = view.viewport()->width();
    for (const int percent : {0, 25, 50, 99}) {
        bar->setValue(int(qint64(bar->maximum()) * percent / 100));
        view.viewport()->repaint();
        const qint64 expected = size * percent / 100;
        const qint64 offset = firstOffsetShown();
        QVERIFY2(offset >= expected - inSight && offset <= expected + inSight,
                 qPrintable(QStringLiteral("%1%: offset %2").arg(percent).arg(offset)));
    }

    // At the end, the line's last record is in sight.
    bar->setValue(bar->maximum());
    view.viewport()->repaint();
    const QString end = firstRowShown(view);
    const QByteArray lastRecord = line.right(recordSize);
    QVERIFY2(end.endsWith(QString::fromLatin1(hex ? lastRecord.toHex().toUpper() : lastRecord)),
             qPrintable(end.right(40)));
}

void TestLogView::followsEndOnlyWhenAtEnd()
{
    LogView view;
    showView(view);
    QScrollBar *bar = view.verticalScrollBar();
    for (int i = 0; i < 500; ++i)
        view.appendLine(QByteArray::number(i));
    view.viewport()->repaint();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled up: appends leave the view where the user put it.
    bar->setValue(10);
    for (int i = 0; i < 500; ++i)
        view.appendLine(QByteArray::number(i));
    view.viewport()->repaint();
    QCOMPARE(bar->value(), 10);

    // Back at the end: the view follows again.
    bar->setValue(bar->maximum());
    const int before = bar->maximum();
    for (int i = 0; i < 500; ++i)
        view.appendHexLine(QByteArray::number(i));
    view.viewport()->repaint();
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());
}

void TestLogView::millionLines()
{
    LogView view;
    showView(view);
    const int lines = 1000000;
    for (int i = 0; i < lines; ++i)
        view.appendLine("line " + QByteArray::number(i));
    paintAcross(view);
    QCOMPARE(view.lineCount(), qint64(lines));
    const QString text = view.toPlainText();
    QVERIFY(text.startsWith(QLatin1String("line 0\nline 1\n")));
    QVERIFY(text.endsWith(QLatin1String("\nline 999999")));
    QCOMPARE(text.count(QLatin1Char('\n')), lines - 1);
}

void TestLogView::longLogClearedAndRefilled()
{
    // The line index grows in steps as a log fills: lines on either side of
    // each step, from one chunk or many, text or hex, read back as written,
    // and after clear() it fills again from nothing.
    LogView view;
    showView(view);
    for (int round = 0; round < 2; ++round) {
        const int lines = 150000 + round * 7;
        QByteArray chunk;
        QStringList expected;
        for (int i = 0; i < lines; ++i) {
            const QByteArray line = "r" + QByteArray::number(round) + " line " + QByteArray::number(i);
            chunk += line;
            if (i + 1 < lines)
                chunk += i % 3 == 0 ? "\r\n" : "\n";
            expected.append(QString::fromLatin1(line));
        }
        view.appendLine(chunk);
        for (int i = 0; i < 40000; ++i) {
            view.appendHexLine(QByteArray(1, char(i)));
            expected.append(QString::fromLatin1(QByteArray(1, char(i)).toHex().toUpper()));
        }
        view.appendLine("end");
        expected.append(QStringLiteral("end"));
        paintAcross(view);
        QCOMPARE(view.lineCount(), qint64(expected.size()));
        QCOMPARE(view.toPlainText(), expected.join(QLatin1Char('\n')));

        view.clear();
        QCOMPARE(view.lineCount(), qint64(0));
        QCOMPARE(view.toPlainText(), QString());
    }
    view.appendLine("again");
    QCOMPARE(view.toPlainText(), QStringLiteral("again"));
}

void TestLogView::hugeLines()
{
    const QByteArray pattern("\xD6\xD0\xCE\xC4"
                             "ABCD");
    const QByteArray chunk = pattern.repeated(4 * 1024 * 1024); // 32 MiB
    LogView text;
    showView(text);
    text.appendLine(chunk);
    paintAcross(text);
    const QString shown = text.toPlainText();
    QCOMPARE(shown.size(), qsizetype(chunk.size() / 8 * 6));
    QVERIFY(shown.startsWith(QStringLiteral("中文ABCD中文")));
    QVERIFY(shown.endsWith(QStringLiteral("中文ABCD中文ABCD")));

    LogView hex;
    showView(hex);
    hex.appendHexLine(chunk);
    paintAcross(hex);
    const QString digits = hex.toPlainText();
    QCOMPARE(digits.size(), qsizetype(chunk.size()) * 2);
    QVERIFY(digits.startsWith(QLatin1String("D6D0CEC441424344D6D0")));
    QVERIFY(digits.endsWith(QLatin1String("41424344D6D0CEC441424344")));
}

void TestLogView::sharesAndReleasesChunks()
{
    // The page hands one QByteArray to a text log and a hex log: both keep
    // it without a copy of their own until written, and clear() lets it go.
    QByteArray chunk(4 * 1024 * 1024, 'x');
    chunk.front() = '\x01';
    chunk.back() = '\xFE';
    LogView text;
    LogView hex;
    text.appendLine(chunk);
    hex.appendHexLine(chunk);
    QVERIFY(!chunk.isDetached());
    QVERIFY(hex.toPlainText().startsWith(QLatin1String("017878")));
    QVERIFY(hex.toPlainText().endsWith(QLatin1String("7878FE")));

    text.clear();
    QVERIFY(!chunk.isDetached());
    // Letting go happens on the capture's own thread, never the caller's.
    hex.clear();
    QTRY_VERIFY(chunk.isDetached());
    QCOMPARE(hex.toPlainText(), QString());
}

void TestLogView::filterFillsWithoutStall_data()
{
    QTest::addColumn<bool>("filterFirst");

    QTest::newRow("only the selected") << false;
    QTest::newRow("all again") << true;
}

// Filtering a long log, or showing all of it again, takes the log in anew a
// step a turn: the event loop never waits long, and the view says that it
// is filling until it is full.
void TestLogView::filterFillsWithoutStall()
{
    QFETCH(bool, filterFirst);

    // Millions of short lines, three chunks in four from the first source.
    const QString sourceA = QStringLiteral("127.0.0.1:5000");
    const QString sourceB = QStringLiteral("10.0.0.2:61234");
    const qint64 linesPerChunk = 16 * 1024;
    const int chunks = 256;
    const QByteArray chunk = QByteArray("abc\n").repeated(linesPerChunk - 1) + "abc";
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    showView(view);
    const quint32 a = capture.sourceId(sourceA);
    const quint32 b = capture.sourceId(sourceB);
    for (int i = 0; i < chunks; ++i)
        QVERIFY(capture.append(chunk, Capture::Kind::Received, i % 4 == 3 ? b : a));
    const qint64 allLines = chunks * linesPerChunk;
    const qint64 selectedLines = chunks / 4 * 3 * linesPerChunk;
    if (filterFirst)
        view.setSourceFilter({sourceA});
    QCOMPARE(view.lineCount(), filterFirst ? selectedLines : allLines);

    // Unwrapped, the bar's end is the rows less a page.
    const qint64 page = view.viewport()->height() / view.fontMetrics().lineSpacing();
    QScrollBar *bar = view.verticalScrollBar();
    QTRY_COMPARE(bar->maximum(), int((filterFirst ? selectedLines : allLines) - page));

    const qint64 lines = filterFirst ? allLines : selectedLines;
    bool saidFilling = false;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] { saidFilling = saidFilling || view.isFilling(); });
    look.start(1);
    const StallWatch watch;
    view.setSourceFilter(filterFirst ? QSet<QString>() : QSet<QString>{sourceA});
    // The filter's mark takes a row's height above the rows while it is on.
    const auto pageNow = [&] { return qint64(view.viewport()->height() / view.fontMetrics().lineSpacing()); };
    QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), int(lines - pageNow()), 30000);
    QVERIFY2(watch.longestMs() < kLongestStallMs, qPrintable(QStringLiteral("held up %1 ms").arg(watch.longestMs())));
    QVERIFY(saidFilling);
    QTRY_VERIFY(!view.isFilling());
    QCOMPARE(view.lineCount(), lines);
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
