#include "AcceptedClients.h"
#include "Application.h"
#include "Capture.h"
#include "CaptureFolder.h"
#include "EntryField.h"
#include "LogColours.h"
#include "LogGutter.h"
#include "LogSearch.h"
#include "LogView.h"
#include "MessageBoxCatcher.h"
#include "SavedLog.h"
#include "ServerSocket.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The chunks a page sent, shown beside the received ones once a log view's
// "显示发送的数据" is on: in both views of the page, in the order of the
// capture, marked in the gutter and drawn in a colour of their own, and
// taken by copies, saves as shown and finds alike, but never by a raw save.
class tst_SentLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hiddenUntilSwitched();
    void copyAndSaveTakeWhatIsShown();
    void findKeepsDirectionsApart_data();
    void findKeepsDirectionsApart();
    void filterKeepsSentOfTheSelected();
    void serverPageEchoAndSend();
    void cleanupTestCase();
};

namespace {

const QString kSourceA = QStringLiteral("127.0.0.1:1001");
const QString kSourceB = QStringLiteral("127.0.0.1:1002");

// A page's two views of one capture, as the window makes them.
struct Page
{
    Capture capture;
    LogView text;
    LogView hex;

    Page()
    {
        text.showCapture(&capture, LogDocument::Presentation::Text);
        hex.showCapture(&capture, LogDocument::Presentation::Hex);
    }
    void show()
    {
        for (LogView *view : {&text, &hex}) {
            view->resize(480, 300);
            view->show();
            QVERIFY(QTest::qWaitForWindowExposed(view));
        }
    }
    // Received from A, sent to A, received from B, sent to A, a note of
    // the page, received from A.
    void fill()
    {
        const quint32 a = capture.sourceId(kSourceA);
        const quint32 b = capture.sourceId(kSourceB);
        capture.append("ab", Capture::Kind::Received, a);
        capture.append("cd", Capture::Kind::Sent, a);
        capture.append("xy", Capture::Kind::Received, b);
        capture.append("ef", Capture::Kind::Sent, a);
        capture.append("note", Capture::Kind::TextNote);
        capture.append("gh", Capture::Kind::Received, a);
    }
};

QAction *showSent(const LogView &view)
{
    return view.findChild<QAction *>(QStringLiteral("ShowSentAction"));
}

QStringList gutterLabels(const LogView &view)
{
    return view.findChild<LogGutter *>()->property("labels").toStringList();
}

// Whether a row of the view has a pixel of about this colour: text
// antialiased keeps its colour in the middle of its strokes.
bool rowHasColour(LogView &view, int row, const QColor &colour)
{
    const QImage image = view.viewport()->grab().toImage();
    const int height = view.fontMetrics().lineSpacing();
    for (int y = row * height; y < (row + 1) * height && y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                    + std::abs(pixel.blue() - colour.blue())
                < 48)
                return true;
        }
    }
    return false;
}

// Ctrl+F, the pattern as text, then Enter; false when no search ended.
bool find(LogView &view, const QString &pattern)
{
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    auto *text = view.findChild<QLineEdit *>(QStringLiteral("FindText"));
    if (!text || !text->hasFocus())
        return false;
    view.findChild<QComboBox *>(QStringLiteral("FindMode"))->setCurrentIndex(0);
    text->setText(pattern);
    auto *search = view.findChild<LogSearch *>();
    QSignalSpy finished(search, &LogSearch::finished);
    QTest::keyClick(text, Qt::Key_Return);
    return !search->isRunning() || finished.wait(10000);
}

} // namespace

void tst_SentLog::initTestCase()
{
    SetUpApplication();
    // Logs are captured under a cache folder of the tests' own.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_SentLog::hiddenUntilSwitched()
{
    Page page;
    page.show();
    page.fill();

    // Off at first: both views as they were before sent chunks were kept.
    for (const LogView *view : {&page.text, &page.hex}) {
        QVERIFY(showSent(*view) && showSent(*view)->isCheckable() && !showSent(*view)->isChecked());
        QVERIFY(!view->findChild<LogGutter *>()->isVisible());
    }
    QCOMPARE(page.text.toPlainText(), QStringLiteral("ab\nxy\nnote\ngh"));
    QCOMPARE(page.hex.toPlainText(), QStringLiteral("6162\n7879\n6768"));

    // Switched in one view, both follow, in the order of the capture.
    showSent(page.hex)->trigger();
    QVERIFY(showSent(page.text)->isChecked());
    QCOMPARE(page.text.toPlainText(), QStringLiteral("ab\ncd\nxy\nef\nnote\ngh"));
    QCOMPARE(page.hex.toPlainText(), QStringLiteral("6162\n6364\n7879\n6566\n6768"));

    // The gutter marks each chunk's direction, without time or source too;
    // a note has a blank there.
    page.text.viewport()->repaint();
    page.hex.viewport()->repaint();
    QTRY_COMPARE(gutterLabels(page.text), QStringList({"收", "发", "收", "发", " ", "收"}));
    QTRY_COMPARE(gutterLabels(page.hex), QStringList({"收", "发", "收", "发", "收"}));
    QVERIFY(page.text.findChild<LogGutter *>()->isVisible());

    // Sent rows in a colour of their own, received ones in the usual one.
    const QColor sent = SentTextColour(page.text.palette());
    for (LogView *view : {&page.text, &page.hex}) {
        QVERIFY(!rowHasColour(*view, 0, sent));
        QVERIFY(rowHasColour(*view, 1, sent));
        QVERIFY(!rowHasColour(*view, 2, sent));
        QVERIFY(rowHasColour(*view, 3, sent));
    }

    // Chunks that come later are shown as they come.
    page.capture.append("ij", Capture::Kind::Sent, page.capture.sourceId(kSourceB));
    QCOMPARE(page.hex.toPlainText(), QStringLiteral("6162\n6364\n7879\n6566\n6768\n696A"));

    // Off again from the other view: as at first.
    showSent(page.text)->trigger();
    QVERIFY(!showSent(page.hex)->isChecked());
    QCOMPARE(page.text.toPlainText(), QStringLiteral("ab\nxy\nnote\ngh"));
    QCOMPARE(page.hex.toPlainText(), QStringLiteral("6162\n7879\n6768"));
    QTRY_VERIFY(!page.text.findChild<LogGutter *>()->isVisible());
}

void tst_SentLog::copyAndSaveTakeWhatIsShown()
{
    Page page;
    page.show();
    page.fill();
    showSent(page.text)->trigger();

    // Each line with its mark, as the gutter's label comes with it; a raw
    // save takes the received bytes alone.
    const QString shown = QStringLiteral("收 ab\n发 cd\n收 xy\n发 ef\n  note\n收 gh");
    page.text.selectAll();
    page.text.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);
    QCOMPARE(QString::fromUtf8(saved(page.text, LogSaveRequest::Content::Shown)), shown);
    QCOMPARE(saved(page.text, LogSaveRequest::Content::Raw), QByteArray("abxygh"));
    page.text.deselect();
    QCOMPARE(saved(page.text, LogSaveRequest::Content::Raw), QByteArray("abxygh"));

    // A copy too large to make at once is made in the background, the same.
    page.hex.logCopy()->setLimits(1, 1024 * 1024);
    page.hex.selectAll();
    QSignalSpy copied(page.hex.logCopy(), &LogCopy::finished);
    page.hex.copy();
    QVERIFY(copied.wait(10000));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("收 6162\n发 6364\n收 7879\n发 6566\n收 6768"));

    // With the time shown, the mark comes first in the label.
    page.hex.findChild<LogGutter *>()->switches().first()->trigger();
    page.hex.selectAll();
    const QStringList lines = QString::fromUtf8(saved(page.hex, LogSaveRequest::Content::Shown)).split('\n');
    QCOMPARE(lines.size(), 5);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^发 \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d 6364$")).match(lines[1]).hasMatch(),
        qPrintable(lines[1]));
    QVERIFY2(
        QRegularExpression(QStringLiteral("^收 \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d 6162$")).match(lines[0]).hasMatch(),
        qPrintable(lines[0]));
}

void tst_SentLog::findKeepsDirectionsApart_data()
{
    QTest::addColumn<bool>("sentShown");
    QTest::addColumn<QString>("pattern");
    // The selection's text, empty when nothing is found.
    QTest::addColumn<QString>("found");

    QTest::newRow("sent chunk") << true << "cd"
                                << "cd";
    QTest::newRow("hidden sent chunk") << false << "cd"
                                       << "";
    QTest::newRow("across sent chunks of one connection") << true << "cdef"
                                                          << "cd\nef";
    QTest::newRow("received into sent") << true << "abcd"
                                        << "";
    QTest::newRow("sent into received") << true << "efgh"
                                        << "";
    QTest::newRow("across connections") << true << "cdxy"
                                        << "";
    QTest::newRow("received of one connection across sent chunks") << true << "abgh"
                                                                   << "ab\ngh";
    QTest::newRow("received of one connection") << false << "bgh"
                                                << "b\ngh";
}

void tst_SentLog::findKeepsDirectionsApart()
{
    QFETCH(bool, sentShown);
    QFETCH(QString, pattern);
    QFETCH(QString, found);

    Page page;
    page.show();
    page.text.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page.text));
    page.text.setFocus();
    page.fill();
    if (sentShown)
        showSent(page.text)->trigger();
    QVERIFY(find(page.text, pattern));
    QCOMPARE(page.text.selectedText(), found);
    if (!found.isEmpty())
        QCOMPARE(page.text.document().isSent(page.text.selection().first.line), pattern.startsWith('c'));
}

void tst_SentLog::filterKeepsSentOfTheSelected()
{
    Page page;
    page.show();
    page.fill();
    showSent(page.hex)->trigger();
    page.text.setSourceFilter({kSourceA});
    QCOMPARE(page.text.toPlainText(), QStringLiteral("ab\ncd\nef\nnote\ngh"));
    page.text.setSourceFilter({kSourceB});
    QCOMPARE(page.text.toPlainText(), QStringLiteral("xy\nnote"));
    page.capture.append("kl", Capture::Kind::Sent, page.capture.sourceId(kSourceB));
    page.capture.append("mn", Capture::Kind::Sent, page.capture.sourceId(kSourceA));
    QCOMPARE(page.text.toPlainText(), QStringLiteral("xy\nnote\nkl"));
    QCOMPARE(page.hex.toPlainText(), QStringLiteral("6162\n6364\n7879\n6566\n6768\n6B6C\n6D6E"));
}

// Through the window: the server page echoes a client's chunk and sends
// the HEX field's bytes to it; both are in its logs once switched on.
void tst_SentLog::serverPageEchoAndSend()
{
    MessageBoxCatcher catcher;
    WindowFixture fixture;
    QVERIFY(fixture.openWindow());
    fixture.control<QCheckBox>("CbReply")->setChecked(true);
    fixture.control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(fixture.control<QPushButton>("BtnListen"), Qt::LeftButton);
    auto *server = fixture.control<TServerSocket>("ServerSocket");
    QVERIFY(server->Active());
    auto client = connectClient(*server, server->LocalPort());
    QVERIFY(client);

    client->write("hello");
    QTRY_COMPARE(client->received, QByteArray("hello"));
    fixture.control<EntryField>("EdtHEX")->setText(QStringLiteral("4F4B"));
    QTest::mouseClick(fixture.control<QPushButton>("BtnServerSend"), Qt::LeftButton);
    QTRY_COMPARE(client->received, QByteArray("helloOK"));

    auto *text = fixture.control<LogView>("MemoASCII");
    auto *hex = fixture.control<LogView>("MemoHEX");
    QTRY_COMPARE(text->property("plainText").toString(), QStringLiteral("hello"));
    QCOMPARE(hex->property("plainText").toString(), QStringLiteral("68656C6C6F"));
    QVERIFY(!showSent(*text)->isChecked() && !showSent(*hex)->isChecked());

    showSent(*hex)->trigger();
    QVERIFY(showSent(*text)->isChecked());
    QCOMPARE(text->property("plainText").toString(), QStringLiteral("hello\nhello\nOK"));
    QCOMPARE(hex->property("plainText").toString(), QStringLiteral("68656C6C6F\n68656C6C6F\n4F4B"));
    text->viewport()->repaint();
    QTRY_COMPARE(gutterLabels(*text), QStringList({"收", "发", "发"}));

    text->selectAll();
    text->copy();
    const QString shown = QStringLiteral("收 hello\n发 hello\n发 OK");
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);
    QCOMPARE(QString::fromUtf8(saved(*text, LogSaveRequest::Content::Shown)), shown);
    QCOMPARE(saved(*text, LogSaveRequest::Content::Raw), QByteArray("hello"));

    text->deselect();
    text->activateWindow();
    text->setFocus();
    QVERIFY(find(*text, QStringLiteral("OK")));
    QCOMPARE(text->selectedText(), QStringLiteral("OK"));
    QCOMPARE(text->selection().first.line, qint64(2));
    QVERIFY(text->document().isSent(2));

    // The client page's views are its own: still as they were.
    QVERIFY(!showSent(*fixture.control<LogView>("MemoASCII_Client"))->isChecked());
    QCOMPARE(catcher.boxes.size(), 0);
    fixture.closeWindow();
}

void tst_SentLog::cleanupTestCase()
{
    // Every capture has removed its files, and the folder they were in.
    QVERIFY(!QFileInfo::exists(CaptureFolder::root()));
}

QTEST_MAIN(tst_SentLog)
#include "tst_sentlog.moc"
