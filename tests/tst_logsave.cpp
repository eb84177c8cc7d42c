#include "AnsiText.h"
#include "Capture.h"
#include "CaptureFolder.h"
#include "CopiedText.h"
#include "FileDialogAnswer.h"
#include "LogGutter.h"
#include "LogView.h"
#include "MessageBoxCatcher.h"
#include "RandomChunks.h"
#include "RemovedFileCloses.h"
#include "StallWatch.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cerrno>
#include <unistd.h>

// A log saved as shown holds what the view shows, lines joined with "\n",
// each line after its gutter label while the gutter is on; saved raw it
// holds the received bytes as they came. Either is of the selection when
// there is one. The file appears only once it is whole: a save that fails
// or is cancelled leaves nothing behind, and says so once.
class tst_LogSave final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rawRoundTrip_data();
    void rawRoundTrip();
    void shownAsInView_data();
    void shownAsInView();
    void selectionOnly_data();
    void selectionOnly();
    void failedSaveLeavesNoFile_data();
    void failedSaveLeavesNoFile();
    void cancelRemovesPartialFile();
    void actionAsksForFile();
    void selectionOrWhole_data();
    void selectionOrWhole();
    void nothingToSave_data();
    void nothingToSave();
    void emptySaveMakesNoFile();
    void dialogInChinese();
    void clearedDuringSave();
    void copyInBackgroundAsShown_data();
    void copyInBackgroundAsShown();
    void largeCopyNeverStalls_data();
    void largeCopyNeverStalls();
    void copyCancelled();
};

namespace {

using Content = LogSaveRequest::Content;
using Presentation = LogDocument::Presentation;

const QString sourceA = QStringLiteral("127.0.0.1:5000");
const QString sourceB = QStringLiteral("10.0.0.2:61234");

QAction *action(const LogView &view, const QString &text)
{
    const QList<QAction *> actions = view.actions();
    const auto found =
        std::find_if(actions.begin(), actions.end(), [&](const QAction *a) { return a->text() == text; });
    return found == actions.end() ? nullptr : *found;
}

// "保存原始数据…" or "保存…".
QAction *saveAction(const LogView &view, Content content)
{
    return action(view, content == Content::Raw ? QStringLiteral("保存原始数据…") : QStringLiteral("保存…"));
}

void showSent(const LogView &view)
{
    view.findChild<QAction *>(QStringLiteral("ShowSentAction"))->trigger();
}

void showGutter(const LogView &view, bool time, bool source)
{
    action(view, QStringLiteral("显示时间"))->setChecked(time);
    action(view, QStringLiteral("显示来源"))->setChecked(source);
}

// Saves and waits for the end; whether it saved.
bool save(LogView &view, const QString &path, Content content)
{
    QSignalSpy finished(view.logSave(), &LogSave::finished);
    view.saveTo(path, content);
    if (!finished.wait(60000) && finished.isEmpty())
        return false;
    return finished.first().first().toBool();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Chunks from two sources, with a text note and a hex note among them.
void fill(Capture &capture, const QByteArrayList &chunks)
{
    const quint32 a = capture.sourceId(sourceA);
    const quint32 b = capture.sourceId(sourceB);
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        if (i == chunks.size() / 2) {
            capture.append(AnsiOfText(QStringLiteral("备注 note")), Capture::Kind::TextNote);
            capture.append(QByteArray("\x01\xFF", 2), Capture::Kind::HexNote);
        }
        capture.append(chunks[i], Capture::Kind::Received, i % 3 == 0 ? b : a);
    }
}

// What a view shows of a capture, each line after its label when time or
// source is shown, made from the records independently of the view.
QString expectedShown(const Capture &capture, Presentation presentation, bool time, bool source)
{
    const int sourceWidth = int(std::max(sourceA.size(), sourceB.size()));
    const int width = time && source ? 12 + 1 + sourceWidth : time ? 12 : source ? sourceWidth : 0;
    QStringList lines;
    for (qint64 i = 0; i < capture.recordCount(); ++i) {
        const Capture::Record record = capture.record(i);
        if ((presentation == Presentation::Text && record.kind == Capture::Kind::HexNote)
            || (presentation == Presentation::Hex && record.kind == Capture::Kind::TextNote))
            continue;
        const QByteArray bytes = capture.bytes(record.offset, record.size).toByteArray();
        const bool hex = presentation == Presentation::Hex || record.kind == Capture::Kind::HexNote;
        const QStringList shown =
            hex ? QStringList{QString::fromLatin1(bytes.toHex().toUpper())} : expectedTextLines(bytes);
        QStringList parts;
        if (time)
            parts.append(QDateTime::fromMSecsSinceEpoch(record.timeUs / 1000).toString(QStringLiteral("HH:mm:ss.zzz")));
        if (source && record.kind == Capture::Kind::Received)
            parts.append(capture.sourceText(record.source));
        for (qsizetype k = 0; k < shown.size(); ++k) {
            if (width == 0)
                lines.append(shown[k]);
            else
                lines.append((k == 0 ? parts.join(QLatin1Char(' ')) : QString()).leftJustified(width) + QLatin1Char(' ')
                             + shown[k]);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Drags across the viewport from one place of the shown text to another,
// each a row and the text before the place in that row.
void drag(LogView &view, int fromRow, const QString &before, int toRow, const QString &beforeEnd)
{
    const QFontMetrics metrics(view.font());
    const auto at = [&](int row, const QString &text) {
        return QPoint(3 + metrics.horizontalAdvance(text), row * metrics.lineSpacing() + metrics.lineSpacing() / 2);
    };
    QWidget *viewport = view.viewport();
    const QPoint from = at(fromRow, before);
    const QPoint to = at(toRow, beforeEnd);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
}

// Answers every message box that opens while it lives with its button of
// this text, or with 取消 where it has none, and keeps each box's text
// and buttons.
class BoxAnswer final
{
public:
    explicit BoxAnswer(const QString &button) : m_button(button)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            QStringList names;
            QAbstractButton *chosen = nullptr;
            for (QAbstractButton *each : box->buttons()) {
                names.append(each->text());
                if (each->text() == m_button)
                    chosen = each;
            }
            texts.append(box->text());
            buttons.append(names);
            if (chosen)
                chosen->click();
            else
                box->reject();
        });
        m_timer.start(5);
    }

    QStringList texts;
    QList<QStringList> buttons;

private:
    QString m_button;
    QTimer m_timer;
};

} // namespace

void tst_LogSave::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_LogSave::cleanupTestCase()
{
    QVERIFY(!QFileInfo::exists(CaptureFolder::root()));
}

void tst_LogSave::rawRoundTrip_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<bool>("written");

    QTest::newRow("short, written") << 3000 << 80 << true;
    QTest::newRow("short, still with the writer") << 3000 << 80 << false;
    QTest::newRow("large, written") << 24 << 300000 << true;
    QTest::newRow("many blocks, still with the writer") << 24 << 2000000 << false;
}

// Every received byte comes back, in order, notes left out: from the text
// view and from the hex view alike, from the capture's file or from what
// the writer still holds.
void tst_LogSave::rawRoundTrip()
{
    QFETCH(int, count);
    QFETCH(int, maxSize);
    QFETCH(bool, written);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArrayList chunks = randomChunks(count, maxSize, quint32(count * 31 + maxSize));
    Capture capture;
    if (!written)
        capture.setWriteDelay(std::chrono::milliseconds(300));
    LogView text;
    LogView hex;
    text.showCapture(&capture, Presentation::Text);
    hex.showCapture(&capture, Presentation::Hex);
    fill(capture, chunks);
    const Capture::Record last = capture.record(capture.recordCount() - 1);
    if (written)
        QTRY_COMPARE(capture.writtenBytes(), last.offset + last.size);
    else
        QVERIFY(capture.writtenBytes() < last.offset);

    const QString fromText = folder.filePath(QStringLiteral("text.bin"));
    const QString fromHex = folder.filePath(QStringLiteral("hex.bin"));
    QVERIFY(save(text, fromText, Content::Raw));
    QVERIFY(save(hex, fromHex, Content::Raw));
    QVERIFY(contentOf(fromText) == chunks.join());
    QVERIFY(contentOf(fromHex) == chunks.join());
}

void tst_LogSave::shownAsInView_data()
{
    QTest::addColumn<int>("presentation");
    QTest::addColumn<bool>("time");
    QTest::addColumn<bool>("source");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("count");

    const int text = int(Presentation::Text);
    const int hex = int(Presentation::Hex);
    QTest::newRow("text") << text << false << false << 80 << 3000;
    QTest::newRow("hex") << hex << false << false << 80 << 3000;
    QTest::newRow("text, time and source") << text << true << true << 80 << 3000;
    QTest::newRow("hex, time and source") << hex << true << true << 80 << 3000;
    QTest::newRow("text, time") << text << true << false << 80 << 3000;
    QTest::newRow("hex, source") << hex << false << true << 80 << 3000;
    QTest::newRow("text, long lines, time and source") << text << true << true << 700000 << 8;
    QTest::newRow("hex, long lines") << hex << false << false << 700000 << 8;
    // More lines than the index keeps in memory: some come from its file.
    QTest::newRow("hex, index file and tail") << hex << true << false << 16 << 70000;
}

// "保存…" writes what the view shows, as UTF-8: plainText without the
// gutter, and each line after its label with it.
void tst_LogSave::shownAsInView()
{
    QFETCH(int, presentation);
    QFETCH(bool, time);
    QFETCH(bool, source);
    QFETCH(int, maxSize);
    QFETCH(int, count);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation(presentation));
    fill(capture, randomChunks(count, maxSize, quint32(count + maxSize)));
    showGutter(view, time, source);

    const QString path = folder.filePath(QStringLiteral("log.txt"));
    QVERIFY(save(view, path, Content::Shown));
    const QString expected = expectedShown(capture, Presentation(presentation), time, source);
    if (!time && !source)
        QCOMPARE(view.toPlainText(), expected);
    const QByteArray saved = contentOf(path);
    QVERIFY(saved == expected.toUtf8());
    // The gutter is no part of the text.
    QCOMPARE(view.toPlainText(), expectedShown(capture, Presentation(presentation), false, false));
}

void tst_LogSave::selectionOnly_data()
{
    QTest::addColumn<int>("presentation");
    QTest::addColumn<bool>("gutter");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QByteArray>("raw");

    // Rows "first line", "second" and "third" in the text view; 0A0B0C0D
    // and the same for the other chunk in the hex view.
    QTest::newRow("text") << int(Presentation::Text) << false << QStringLiteral("line\nsec")
                          << QByteArray("line\r\nsec");
    QTest::newRow("text, gutter") << int(Presentation::Text) << true << QStringLiteral("line\nsec")
                                  << QByteArray("line\r\nsec");
    QTest::newRow("hex, halves of bytes")
        << int(Presentation::Hex) << false << QStringLiteral("A0B0C0D\n7") << QByteArray("\x0A\x0B\x0C\x0D\x74", 5);
}

// With a selection, both saves take only what it covers: "保存…" what a copy
// takes, gutter and all while it is shown; "保存原始数据…" the bytes under
// it, a line break between its lines included.
void tst_LogSave::selectionOnly()
{
    QFETCH(int, presentation);
    QFETCH(bool, gutter);
    QFETCH(QString, selected);
    QFETCH(QByteArray, raw);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation(presentation));
    view.resize(420, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const quint32 a = capture.sourceId(sourceA);
    const bool hex = presentation == int(Presentation::Hex);
    if (hex) {
        capture.append(QByteArray("\x0A\x0B\x0C\x0D", 4), Capture::Kind::Received, a);
        capture.append("third", Capture::Kind::Received, a);
    } else {
        capture.append("first line\r\nsecond", Capture::Kind::Received, a);
        capture.append("third", Capture::Kind::Received, a);
    }
    showGutter(view, gutter, gutter);
    QCOMPARE(view.lineCount(), hex ? qint64(2) : qint64(3));
    view.viewport()->repaint();
    if (hex)
        drag(view, 0, QStringLiteral("0"), 1, QStringLiteral("7"));
    else
        drag(view, 0, QStringLiteral("first "), 1, QStringLiteral("sec"));
    QCOMPARE(view.selectedText(), selected);

    const QString shownPath = folder.filePath(QStringLiteral("shown.txt"));
    const QString rawPath = folder.filePath(QStringLiteral("raw.bin"));
    QVERIFY(save(view, shownPath, Content::Shown));
    QVERIFY(save(view, rawPath, Content::Raw));
    QCOMPARE(contentOf(rawPath), raw);

    const QString copy = copied(view);
    QCOMPARE(QString::fromUtf8(contentOf(shownPath)), copy);
    if (!gutter) {
        QCOMPARE(copy, selected);
        return;
    }
    // Each line after its label, or a blank as wide for a line that goes
    // on with a chunk; the lines themselves as selected.
    const QStringList lines = copy.split(QLatin1Char('\n'));
    const QStringList selectedLines = selected.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), selectedLines.size());
    const int width = 12 + 1 + int(sourceA.size());
    const QString firstLabel =
        QDateTime::fromMSecsSinceEpoch(capture.record(0).timeUs / 1000).toString(QStringLiteral("HH:mm:ss.zzz "))
        + sourceA;
    QCOMPARE(lines[0], firstLabel.leftJustified(width) + QLatin1Char(' ') + selectedLines[0]);
    QCOMPARE(lines[1], QString(width, QLatin1Char(' ')) + QLatin1Char(' ') + selectedLines[1]);

    showGutter(view, false, false);
    QCOMPARE(copied(view), selected);
}

void tst_LogSave::failedSaveLeavesNoFile_data()
{
    QTest::addColumn<bool>("unwritableFolder");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unwritable folder") << true << QStringLiteral("没有写入权限");
    QTest::newRow("disk full on the way") << false << QStringLiteral("磁盘空间不足");
}

// A save that fails leaves the folder as it was, a file of the same name
// untouched, and says why in one box.
void tst_LogSave::failedSaveLeavesNoFile()
{
    QFETCH(bool, unwritableFolder);
    QFETCH(QString, reason);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QString folder = temporary.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(folder));
    QFile existing(folder + QStringLiteral("/log.txt"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("kept");
    existing.close();

    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation::Text);
    fill(capture, randomChunks(64, 100000, 5));
    if (unwritableFolder) {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // The superuser writes anywhere its permissions say no: a folder
        // of the kernel's is read-only to it too.
        if (::geteuid() == 0)
            folder = QStringLiteral("/sys");
    } else {
        view.logSave()->setFaults({ENOSPC, 1024 * 1024, 0});
    }
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    MessageBoxCatcher catcher;
    QVERIFY(!save(view, folder + QStringLiteral("/log.txt"), Content::Shown));
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes[0].text.contains(reason), qPrintable(catcher.boxes[0].text));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QCOMPARE(contentOf(temporary.filePath(QStringLiteral("logs/log.txt"))), QByteArray("kept"));
    QVERIFY(QFile::setPermissions(temporary.filePath(QStringLiteral("logs")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The progress dialog's "取消" stops a save on its way: the part written
// goes, and a box says so.
void tst_LogSave::cancelRemovesPartialFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation::Hex);
    const QByteArray chunk(1024 * 1024, 'x');
    const quint32 a = capture.sourceId(sourceA);
    for (int i = 0; i < 24; ++i)
        capture.append(chunk, Capture::Kind::Received, a);
    // A slow disk, so that the save is still on its way when cancelled.
    view.logSave()->setFaults({0, 0, 100});

    MessageBoxCatcher catcher;
    QSignalSpy finished(view.logSave(), &LogSave::finished);
    view.saveTo(folder.filePath(QStringLiteral("log.txt")), Content::Shown);
    QProgressDialog *progress = nullptr;
    QTRY_VERIFY((progress = view.findChild<QProgressDialog *>(QStringLiteral("LogSaveProgress")))
                && progress->isVisible());
    QTRY_VERIFY(progress->value() > 0);
    const QList<QPushButton *> buttons = progress->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons[0]->text(), QStringLiteral("取消"));
    QTest::mouseClick(buttons[0], Qt::LeftButton);

    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toBool(), false);
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY(catcher.boxes[0].text.startsWith(QStringLiteral("已取消保存")));
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QTRY_VERIFY(!view.findChild<QProgressDialog *>(QStringLiteral("LogSaveProgress")));
}

// The actions ask for the file in a dialog, then save to it.
void tst_LogSave::actionAsksForFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation::Text);
    fill(capture, {"one\r\n", "two"});
    const QString path = folder.filePath(QStringLiteral("chosen.txt"));

    const FileDialogAnswer answer(path);
    QSignalSpy finished(view.logSave(), &LogSave::finished);
    action(view, QStringLiteral("保存…"))->trigger();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(answer.title, QStringLiteral("保存日志"));
    QCOMPARE(QString::fromUtf8(contentOf(path)), view.toPlainText());
}

void tst_LogSave::selectionOrWhole_data()
{
    QTest::addColumn<int>("content");
    QTest::addColumn<QString>("button");
    // What the file holds; no file when empty.
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("shown, the selection") << int(Content::Shown) << QStringLiteral("所选内容") << QByteArray("two");
    QTest::newRow("shown, the whole") << int(Content::Shown) << QStringLiteral("全部") << QByteArray("one\ntwo\nthree");
    QTest::newRow("raw, the selection") << int(Content::Raw) << QStringLiteral("所选内容") << QByteArray("two");
    QTest::newRow("raw, the whole") << int(Content::Raw) << QStringLiteral("全部") << QByteArray("onetwothree");
    QTest::newRow("cancelled") << int(Content::Shown) << QStringLiteral("取消") << QByteArray();
}

// With a selection, such as a match that a find has selected, a save asks
// whether to save the selection or the whole log, before the file.
void tst_LogSave::selectionOrWhole()
{
    QFETCH(int, content);
    QFETCH(QString, button);
    QFETCH(QByteArray, saved);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation::Text);
    const quint32 a = capture.sourceId(sourceA);
    for (const char *chunk : {"one", "two", "three"})
        capture.append(chunk, Capture::Kind::Received, a);
    QCOMPARE(view.toPlainText(), QStringLiteral("one\ntwo\nthree"));
    view.select({1, 0}, {1, 3});
    QCOMPARE(view.selectedText(), QStringLiteral("two"));

    const QString path = folder.filePath(QStringLiteral("chosen.txt"));
    const FileDialogAnswer dialog(path);
    const BoxAnswer box(button);
    QSignalSpy finished(view.logSave(), &LogSave::finished);
    saveAction(view, Content(content))->trigger();
    QCOMPARE(box.texts, QStringList{QStringLiteral("保存所选内容，还是全部日志？")});
    QCOMPARE(box.buttons.value(0),
             (QStringList{QStringLiteral("所选内容"), QStringLiteral("全部"), QStringLiteral("取消")}));
    if (saved.isEmpty()) {
        QCOMPARE(dialog.dialogs, 0);
        QCOMPARE(finished.size(), 0);
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toBool(), true);
    QCOMPARE(contentOf(path), saved);
}

void tst_LogSave::nothingToSave_data()
{
    QTest::addColumn<int>("content");
    QTest::addColumn<bool>("selectSent");
    QTest::addColumn<bool>("received");
    QTest::addColumn<QString>("told");

    QTest::newRow("raw of a selection of sent bytes")
        << int(Content::Raw) << true << true << QStringLiteral("所选内容中没有接收到的数据，没有可保存的内容。");
    QTest::newRow("raw of a log of sent bytes")
        << int(Content::Raw) << false << false << QStringLiteral("日志中没有接收到的数据，没有可保存的内容。");
    QTest::newRow("shown of an empty log")
        << int(Content::Shown) << false << false << QStringLiteral("日志中没有任何内容，没有可保存的内容。");
}

// A save that would write nothing says so instead of asking for a file.
void tst_LogSave::nothingToSave()
{
    QFETCH(int, content);
    QFETCH(bool, selectSent);
    QFETCH(bool, received);
    QFETCH(QString, told);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation::Text);
    showSent(view);
    const quint32 a = capture.sourceId(sourceA);
    if (received)
        capture.append("in", Capture::Kind::Received, a);
    if (content == int(Content::Raw))
        capture.append("out", Capture::Kind::Sent, a);
    if (selectSent) {
        QCOMPARE(view.toPlainText(), QStringLiteral("in\nout"));
        view.select({1, 0}, {1, 3});
    }

    const FileDialogAnswer dialog(folder.filePath(QStringLiteral("nothing.bin")));
    const BoxAnswer box(QStringLiteral("所选内容"));
    QSignalSpy finished(view.logSave(), &LogSave::finished);
    saveAction(view, Content(content))->trigger();
    QCOMPARE(box.texts.value(selectSent ? 1 : 0), told);
    QCOMPARE(box.texts.size(), selectSent ? 2 : 1);
    QCOMPARE(dialog.dialogs, 0);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Where only the save itself can tell that it has nothing to write, it
// makes no file, leaves one of that name as it was, and says so.
void tst_LogSave::emptySaveMakesNoFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation::Text);
    showSent(view);
    const quint32 a = capture.sourceId(sourceA);
    capture.append("in", Capture::Kind::Received, a);
    capture.append("out", Capture::Kind::Sent, a);
    view.select({1, 0}, {1, 3});
    const QString path = folder.filePath(QStringLiteral("kept.bin"));
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::WriteOnly));
    QCOMPARE(kept.write("kept"), 4);
    kept.close();

    MessageBoxCatcher catcher;
    QVERIFY(!save(view, path, Content::Raw));
    QCOMPARE(catcher.texts(), QStringList{QStringLiteral("没有可保存的内容，没有写入文件：\n%1").arg(path)});
    QCOMPARE(contentOf(path), QByteArray("kept"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("kept.bin")});
}

// The dialog's columns of sizes, types and dates read in Chinese, whatever
// the system's locale: Qt's own dialog, with the program's words.
void tst_LogSave::dialogInChinese()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("子文件夹")));
    const QString filePath = folder.filePath(QStringLiteral("a.txt"));
    QFile file(filePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("abc"), 3);
    QVERIFY(file.flush());
    const QDateTime modified(QDate(2026, 3, 4), QTime(9, 5));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    // Something to save: an empty log asks for no file.
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation::Text);
    fill(capture, {"one"});

    QStringList folderRow;
    QStringList fileRow;
    QTimer answer;
    const QDeadlineTimer deadline(20000);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        // Without Qt's own dialog there is nothing to read.
        if (!details || deadline.hasExpired()) {
            dialog->reject();
            answer.stop();
            return;
        }
        if (dialog->directory().absolutePath() != QDir(folder.path()).absolutePath()) {
            dialog->setDirectory(folder.path());
            return;
        }
        const QAbstractItemModel *model = details->model();
        const QModelIndex root = details->rootIndex();
        if (model->rowCount(root) < 2)
            return;
        for (int row = 0; row < model->rowCount(root); ++row) {
            QStringList texts;
            for (int column = 0; column < model->columnCount(root); ++column)
                texts << model->index(row, column, root).data().toString();
            (texts.value(0) == QStringLiteral("a.txt") ? fileRow : folderRow) = texts;
        }
        // The file's details come from a thread of the model's: wait for its date.
        if (fileRow.value(3).isEmpty())
            return;
        answer.stop();
        dialog->reject();
    });
    answer.start(10);
    action(view, QStringLiteral("保存…"))->trigger();

    QCOMPARE(folderRow.value(0), QStringLiteral("子文件夹"));
    QCOMPARE(folderRow.value(2), QStringLiteral("文件夹"));
    QCOMPARE(fileRow.value(0), QStringLiteral("a.txt"));
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QCOMPARE(fileRow.value(1), chinese.formattedDataSize(3));
    QCOMPARE(fileRow.value(3), chinese.toString(modified, QLocale::ShortFormat));
    QVERIFY2(fileRow.value(3).startsWith(QStringLiteral("2026/3/4")), qPrintable(fileRow.value(3)));
}

// 清空 during a save leaves the save holding the last descriptors of the
// capture's removed files: they are closed elsewhere than on the GUI
// thread, where the kernel would free the blocks of a capture of gigabytes
// at the save's end. The save itself writes the log as it was.
void tst_LogSave::clearedDuringSave()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation::Text);
    const QByteArray chunk = QByteArray("0123456789abcde\n").repeated(64 * 1024);
    const quint32 a = capture.sourceId(sourceA);
    for (int i = 0; i < 8; ++i)
        capture.append(chunk, Capture::Kind::Received, a);
    QTRY_COMPARE(capture.writtenBytes(), 8 * chunk.size());
    const QString expected = view.toPlainText();
    view.logSave()->setFaults({0, 0, 200});

    RemovedFileCloses::watch(CaptureFolder::root());
    QSignalSpy finished(view.logSave(), &LogSave::finished);
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    view.saveTo(path, Content::Shown);
    view.clear();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toBool(), true);
    QCOMPARE(QString::fromUtf8(contentOf(path)), expected);
    // The data, record and line index files.
    QTRY_COMPARE(RemovedFileCloses::elsewhere(), 3);
    QCOMPARE(RemovedFileCloses::onMainThread(), 0);
    RemovedFileCloses::stop();
}

void tst_LogSave::copyInBackgroundAsShown_data()
{
    QTest::addColumn<int>("presentation");
    QTest::addColumn<bool>("time");
    QTest::addColumn<bool>("source");

    QTest::newRow("text") << int(Presentation::Text) << false << false;
    QTest::newRow("hex") << int(Presentation::Hex) << false << false;
    QTest::newRow("mixed, time and source") << int(Presentation::Mixed) << true << true;
    QTest::newRow("hex, source") << int(Presentation::Hex) << false << true;
}

// A copy made in the background gives the clipboard what a copy made at
// once does: the lines as shown, each after its label while the gutter is
// shown.
void tst_LogSave::copyInBackgroundAsShown()
{
    QFETCH(int, presentation);
    QFETCH(bool, time);
    QFETCH(bool, source);

    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation(presentation));
    fill(capture, randomChunks(3000, 80, 77));
    showGutter(view, time, source);
    view.selectAll();
    // Every copy goes to the background.
    view.logCopy()->setLimits(0, 64 * 1024 * 1024);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy finished(view.logCopy(), &LogCopy::finished);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toBool(), true);
    const QString expected = expectedShown(capture, Presentation(presentation), time, source);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void tst_LogSave::largeCopyNeverStalls_data()
{
    QTest::addColumn<int>("presentation");
    QTest::addColumn<bool>("fits");

    // Tens of megabytes of text: into the clipboard. As hex, twice as
    // many digits, past what the clipboard is given.
    QTest::newRow("fits the clipboard") << int(Presentation::Text) << true;
    QTest::newRow("too large for the clipboard") << int(Presentation::Hex) << false;
}

// Copying a selection of tens of megabytes keeps the window answering
// throughout; text too large for the clipboard is not made: a box says so
// and offers to save the selection instead.
void tst_LogSave::largeCopyNeverStalls()
{
    QFETCH(int, presentation);
    QFETCH(bool, fits);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.resize(420, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.showCapture(&capture, Presentation(presentation));
    // 1.3 million lines of double-byte text and digits, 35 MB.
    const QByteArray line = AnsiOfText(QStringLiteral("中文 0123456789 abcdefghij"));
    const int linesPerChunk = 32 * 1024;
    const int chunks = 40;
    const QByteArray chunk = (line + '\n').repeated(linesPerChunk - 1) + line;
    const quint32 a = capture.sourceId(sourceA);
    for (int i = 0; i < chunks; ++i)
        QVERIFY(capture.append(chunk, Capture::Kind::Received, a));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(view.hasSelection());
    view.viewport()->repaint();

    const QString path = folder.filePath(QStringLiteral("instead.txt"));
    QStringList boxes;
    const FileDialogAnswer dialog(path);
    qint64 heldUpBeforeBox = -1;
    QTimer answer;
    const StallWatch watch;
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && box->isVisible()) {
            // The save asked for next opens dialogs of its own.
            if (heldUpBeforeBox < 0)
                heldUpBeforeBox = watch.longestMs();
            boxes.append(box->text());
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QStringLiteral("保存…"))
                    button->click();
            }
        }
    });
    answer.start(10);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy saved(view.logSave(), &LogSave::finished);
    QSignalSpy copied(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    if (fits) {
        QTRY_COMPARE_WITH_TIMEOUT(copied.size(), 1, 60000);
        QVERIFY2(watch.longestMs() < kLongestStallMs,
                 qPrintable(QStringLiteral("held up %1 ms").arg(watch.longestMs())));
        const QString text = QStringLiteral("中文 0123456789 abcdefghij");
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 ((text + QLatin1Char('\n')).repeated(linesPerChunk - 1) + text + QLatin1Char('\n'))
                     .repeated(chunks)
                     .chopped(1));
        QCOMPARE(boxes, QStringList());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty() || !copied.isEmpty(), 60000);
    QCOMPARE(copied.size(), 0);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(heldUpBeforeBox < kLongestStallMs, qPrintable(QStringLiteral("held up %1 ms").arg(heldUpBeforeBox)));
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 60000);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY2(boxes[0].startsWith(QStringLiteral("所选内容超过 64 MB，剪贴板放不下")), qPrintable(boxes[0]));
    QCOMPARE(dialog.title, QStringLiteral("保存日志"));
    // The whole selection saved: two digits a byte, a line a chunk.
    QCOMPARE(QFileInfo(path).size(), qint64(chunks) * chunk.size() * 2 + chunks - 1);
}

// A copy that takes a while shows its progress as a save does; "取消"
// stops it, leaving the clipboard as it was.
void tst_LogSave::copyCancelled()
{
    Capture capture;
    LogView view;
    view.showCapture(&capture, Presentation::Hex);
    const QByteArray chunk(1024 * 1024, 'x');
    const quint32 a = capture.sourceId(sourceA);
    for (int i = 0; i < 24; ++i)
        capture.append(chunk, Capture::Kind::Received, a);
    // A slow machine, so that the copy is still on its way when cancelled.
    view.logCopy()->setFaults({0, 0, 100});
    view.selectAll();

    MessageBoxCatcher catcher;
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy finished(view.logCopy(), &LogCopy::finished);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QProgressDialog *progress = nullptr;
    QTRY_VERIFY((progress = view.findChild<QProgressDialog *>(QStringLiteral("LogCopyProgress")))
                && progress->isVisible());
    QCOMPARE(progress->windowTitle(), QStringLiteral("复制"));
    QTRY_VERIFY(progress->value() > 0);
    const QList<QPushButton *> buttons = progress->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons[0]->text(), QStringLiteral("取消"));
    QTest::mouseClick(buttons[0], Qt::LeftButton);

    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toBool(), false);
    QCOMPARE(catcher.boxes.size(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QTRY_VERIFY(!view.findChild<QProgressDialog *>(QStringLiteral("LogCopyProgress")));
}

QTEST_MAIN(tst_LogSave)
#include "tst_logsave.moc"
