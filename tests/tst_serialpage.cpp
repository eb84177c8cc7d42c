/*
 * Drives the serial page through its own controls, with pseudo-terminals as the device and a
 * loopback server as the far end of the bridge. Input goes in by clicks, field texts or bytes
 * written at the device's end; results are read from the labels, the capture that records traffic
 * and notes, and the bytes that come out at the other side. One test opens the whole window to
 * compare the page with its neighbours, and the others make the page alone. The command history is
 * a file that outlives a page, so it is removed before each test.
 */
#include "AnsiText.h"
#include "Capture.h"
#include "CapturedTraffic.h"
#include "EntryField.h"
#include "LogView.h"
#include "MessageBoxCatcher.h"
#include "PcapngExport.h"
#include "PtyPair.h"
#include "SerialLink.h"
#include "SerialPage.h"
#include "TcpBridge.h"
#include "WindowFixture.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Collects what the page sends until size bytes have come or 10 s have passed. It may return fewer
// bytes after the deadline or more if they arrive together, so callers compare the result with the
// exact bytes they expect.
QByteArray readAtLeast(const PtyPair &pty, qsizetype size)
{
    QByteArray bytes;
    QDeadlineTimer deadline(10000);
    while (bytes.size() < size && !deadline.hasExpired()) {
        bytes += pty.readWaiting();
        // Runs the event loop, without which the page could not write what is being waited for.
        QTest::qWait(5);
    }
    return bytes;
}

// Gives the notes the page wrote into its capture as text that can be searched. Traffic is of
// other kinds and is left out, so device output cannot be mistaken for a note.
QString notes(const SerialPage &page)
{
    return TextOfAnsi(capturedBytes(*page.capture(), Capture::Kind::TextNote));
}
} // namespace

// The serial page made alone, over pseudo-terminal pairs the test makes.
class tst_SerialPage final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void builtLikeTheNetworkPages();
    void bytesBothWays();
    void openFailureIsOneBox();
    void exportDisabledWithItsReason();
    void linesUnknownOnATerminal();
    void commandAnsweredWithItsTime();
    void unreadableHistoryIsKept();
    void deviceGoesAndComesBack();
    void bridgeToTcp();
};

void tst_SerialPage::init()
{
    // Qt Test calls init() before each test function. A page must not start with commands kept by
    // an earlier test, and a file that is not there is no error.
    QFile::remove(SerialPage::historyPath());
}

// In the window, beside the client page: the same fonts and field
// heights, the same log tabs with the page's own after them, and the send
// tools last.
void tst_SerialPage::builtLikeTheNetworkPages()
{
    WindowFixture fixture;
    QVERIFY(fixture.openWindow());
    const std::pair<const char *, const char *> alike[] = {{"EdtSerialASCII", "EdtASCII_Client"},
                                                           {"EdtSerialHEX", "EdtHex_Client"},
                                                           {"MemoSerialASCII", "MemoASCII_Client"},
                                                           {"MemoSerialHEX", "MemoHex_Client"}};
    for (const auto &[serial, client] : alike) {
        QCOMPARE(fixture.control<QWidget>(serial)->font(), fixture.control<QWidget>(client)->font());
        // Only the one-line fields must agree in height; the log views are compared by font alone.
        if (QByteArray(serial).startsWith("Edt"))
            QCOMPARE(fixture.control<QWidget>(serial)->height(), fixture.control<QWidget>(client)->height());
    }
    auto *outer = fixture.control<QTabWidget>("PageControl1");
    QCOMPARE(outer->tabText(outer->count() - 1), QStringLiteral("串口"));
    auto *tabs = fixture.control<QTabWidget>("PageControlSerial");
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles.append(tabs->tabText(i));
    QCOMPARE(titles, (QStringList{"ASCII", "HEX", "AT命令", "桥接", "发送工具", "速率"}));
    // The export stays on the network pages.
    QVERIFY(fixture.control<LogView>("MemoASCII_Client")
                ->findChild<QAction *>(QStringLiteral("ExportPcapngAction"))
                ->isEnabled());
    // So does 显示连接事件: a port has no connections, and the bridge's
    // making and end are always written. Its tooltip says so.
    for (const char *name : {"MemoSerialASCII", "MemoSerialHEX", "MemoASCII_Client"}) {
        const QAction *events =
            fixture.control<LogView>(name)->findChild<QAction *>(QStringLiteral("show-connection-events"));
        // One flag drives both checks: on the serial logs the action is disabled and its tooltip
        // names the serial port, and on the client log it is neither.
        const bool serial = QByteArray(name).contains("Serial");
        QCOMPARE(events->isEnabled(), !serial);
        QCOMPARE(events->toolTip().contains(QStringLiteral("串口")), serial);
    }
    fixture.closeWindow();
}

void tst_SerialPage::bytesBothWays()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialPage page;
    // Empty settings mean the defaults, which the status label below shows as 115200 8N1.
    page.openPort(pty.path(), {});
    QVERIFY(page.link().isOpen());
    QCOMPARE(control<QPushButton>(page, "BtnSerialOpen")->text(), QStringLiteral("关闭"));
    QCOMPARE(control<QLabel>(page, "LblSerialStatus")->text(), QStringLiteral("已打开 %1 115200 8N1").arg(pty.path()));

    QVERIFY(pty.write("hello\r\n"));
    QTRY_COMPARE(capturedBytes(*page.capture(), Capture::Kind::Received), QByteArray("hello\r\n"));
    // Five letters and the CR and LF make 7.
    QTRY_COMPARE(control<EntryField>(page, "EdtSerialReceiveCount")->text(), QStringLiteral("7"));

    // Three pairs of hex digits: 41 is A, 42 is B and 0D is CR, so three bytes go out.
    control<EntryField>(page, "EdtSerialHEX")->setText(QStringLiteral("41420D"));
    control<QPushButton>(page, "BtnSerialSend")->click();
    QCOMPARE(readAtLeast(pty, 3), QByteArray("AB\r"));
    QCOMPARE(capturedBytes(*page.capture(), Capture::Kind::Sent), QByteArray("AB\r"));

    // From here on the page writes back what it receives, so the device gets its own bytes again.
    page.setEcho(true);
    QVERIFY(pty.write("echo me"));
    QCOMPARE(readAtLeast(pty, 7), QByteArray("echo me"));

    // The same button opens and closes, and its text names what the next click will do.
    control<QPushButton>(page, "BtnSerialOpen")->click();
    QVERIFY(!page.link().isOpen());
    QCOMPARE(control<QPushButton>(page, "BtnSerialOpen")->text(), QStringLiteral("打开"));
    QVERIFY(!control<QPushButton>(page, "BtnSerialSend")->isEnabled());
}

void tst_SerialPage::openFailureIsOneBox()
{
    // Has to exist before the port is opened, because the failure shows its message box during
    // that call.
    MessageBoxCatcher boxes;
    SerialPage page;
    page.openPort(QStringLiteral("/dev/kestrova-no-such-port"), {});
    QCOMPARE(boxes.boxes.size(), 1);
    const QString text = boxes.boxes.constFirst().text;
    QVERIFY2(text.startsWith(QStringLiteral("无法打开串口“/dev/kestrova-no-such-port”：设备不存在")), qPrintable(text));
    QCOMPARE(boxes.boxes.constFirst().icon, QMessageBox::Critical);
    QVERIFY(!page.link().isOpen());
    QCOMPARE(control<QPushButton>(page, "BtnSerialOpen")->text(), QStringLiteral("打开"));
}

void tst_SerialPage::exportDisabledWithItsReason()
{
    SerialPage page;
    for (const char *name : {"MemoSerialASCII", "MemoSerialHEX"}) {
        // The trailing underscore is there because export is a C++ keyword.
        auto *export_ = control<LogView>(page, name)->findChild<QAction *>(QStringLiteral("ExportPcapngAction"));
        QVERIFY(export_);
        QVERIFY(!export_->isEnabled());
        QVERIFY(export_->toolTip().contains(QStringLiteral("无法导出为 pcapng")));
        // Not even from outside the menu.
        export_->trigger();
        // QAction ignores trigger() while it is disabled, so no export can have begun.
        QVERIFY(!control<LogView>(page, name)->logSave()->pcapngExport()->isExporting());
    }
}

void tst_SerialPage::linesUnknownOnATerminal()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialPage page;
    page.openPort(pty.path(), {});
    QCOMPARE(control<QLabel>(page, "LblModemLines")->text(), QStringLiteral("CTS 未知 DSR 未知 DCD 未知 RI 未知"));
    // A terminal refuses the switches: said once, however often they are clicked.
    control<QCheckBox>(page, "CbRts")->click();
    control<QCheckBox>(page, "CbDtr")->click();
    control<QCheckBox>(page, "CbRts")->click();
    // Three clicks on two switches share a single note, so a refusal of RTS also covers DTR.
    QCOMPARE(notes(page).count(QStringLiteral("不支持设置 RTS/DTR")), 1);
}

void tst_SerialPage::commandAnsweredWithItsTime()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialPage page;
    page.openPort(pty.path(), {});
    auto *command = control<QLineEdit>(page, "EdtAtCommand");
    command->setText(QStringLiteral("AT+CSQ"));
    control<QPushButton>(page, "BtnAtSend")->click();
    // Six characters and one CR: the page ends commands with CR until another line end is chosen.
    QCOMPARE(readAtLeast(pty, 7), QByteArray("AT+CSQ\r"));
    QVERIFY(pty.write("AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n"));
    auto *results = control<QPlainTextEdit>(page, "MemoAtResults");
    QTRY_VERIFY(results->toPlainText().contains(QStringLiteral("AT+CSQ  →  OK  ")));
    // The time differs from run to run, so only the text around it is checked.
    QVERIFY(results->toPlainText().endsWith(QStringLiteral(" ms")));

    // Kept, and walked back with Up.
    QFile history(SerialPage::historyPath());
    QVERIFY(history.open(QIODevice::ReadOnly));
    // One command to a line, each ended by LF. The exact match relies on init() having removed the
    // old file.
    QCOMPARE(history.readAll(), QByteArray("AT+CSQ\n"));
    // Text typed but not sent must survive a walk through the history: Up puts the last command in
    // its place, and Down past the newest brings the draft back.
    command->setText(QStringLiteral("AT+C"));
    QTest::keyClick(command, Qt::Key_Up);
    QCOMPARE(command->text(), QStringLiteral("AT+CSQ"));
    QTest::keyClick(command, Qt::Key_Down);
    QCOMPARE(command->text(), QStringLiteral("AT+C"));

    // The line end chosen; an error answer says so.
    control<QComboBox>(page, "CmbAtLineEnd")->setCurrentIndex(1);
    command->setText(QStringLiteral("AT+CPIN?"));
    control<QPushButton>(page, "BtnAtSend")->click();
    QCOMPARE(readAtLeast(pty, 10), QByteArray("AT+CPIN?\r\n"));
    QVERIFY(pty.write("\r\n+CME ERROR: 10\r\n"));
    QTRY_VERIFY(results->toPlainText().contains(QStringLiteral("已停止：“AT+CPIN?”返回 +CME ERROR: 10")));
}

void tst_SerialPage::unreadableHistoryIsKept()
{
    const QString path = SerialPage::historyPath();
    // On a machine where the program has never run, the folder may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the file cannot be read as text
    // although its first line is a good command.
    const QByteArray damaged("AT\n\xff\xfe not text\n");
    {
        // The inner scope closes the file, and so writes it out, before the page reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialPage page;
    auto *results = control<QPlainTextEdit>(page, "MemoAtResults");
    // Nothing has been opened or sent yet: the page reads the history while it is being made and
    // reports the trouble at once.
    QVERIFY2(results->toPlainText().contains(QStringLiteral("不是 UTF-8 文本")), qPrintable(results->toPlainText()));
    page.openPort(pty.path(), {});
    control<QLineEdit>(page, "EdtAtCommand")->setText(QStringLiteral("ATI"));
    control<QPushButton>(page, "BtnAtSend")->click();
    QCOMPARE(readAtLeast(pty, 4), QByteArray("ATI\r"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Sending ATI would normally add it to the history. Here the file must stay as it was to the
    // last byte, so that its contents can still be rescued.
    QCOMPARE(file.readAll(), damaged);
    QFile::remove(path);
}

void tst_SerialPage::deviceGoesAndComesBack()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    QTemporaryDir folder;
    const QString a = folder.filePath(QStringLiteral("a"));
    const QString b = folder.filePath(QStringLiteral("b"));
    // Returns the process even if the links never appeared; a failure shows when the port at a is
    // opened.
    const auto startSocat = [&] {
        auto socat = std::make_unique<QProcess>();
        socat->start(QStringLiteral("socat"),
                     {QStringLiteral("pty,raw,echo=0,link=") + a, QStringLiteral("pty,raw,echo=0,link=") + b});
        socat->waitForStarted(10000);
        QDeadlineTimer deadline(10000);
        while (!(QFileInfo::exists(a) && QFileInfo::exists(b)) && !deadline.hasExpired())
            QTest::qWait(10);
        return socat;
    };
    // Waits until socat has ended, so the links are gone before it can be started again at the
    // same paths, then empties the caller's pointer.
    const auto stopSocat = [](std::unique_ptr<QProcess> &socat) {
        socat->terminate();
        socat->waitForFinished(10000);
        socat.reset();
    };
    auto socat = startSocat();
    SerialPage page;
    page.openPort(a, {});
    QVERIFY(page.link().isOpen());
    auto device = std::make_unique<SerialLink>();
    QCOMPARE(device->open(b, {}), std::nullopt);
    QVERIFY(device->write("before "));
    QTRY_COMPARE(capturedBytes(*page.capture(), Capture::Kind::Received), QByteArray("before "));

    // The device's own link closes first, so it does not see a break and try to reopen b by
    // itself.
    device.reset();
    stopSocat(socat);
    QTRY_VERIFY(notes(page).contains(QStringLiteral("串口“%1”已断开").arg(a)));
    // While the page waits for the device its button still offers to close, so the user can give
    // up waiting.
    QCOMPARE(control<QPushButton>(page, "BtnSerialOpen")->text(), QStringLiteral("关闭"));

    socat = startSocat();
    QTRY_VERIFY(notes(page).contains(QStringLiteral("串口“%1”已重新打开").arg(a)));
    device = std::make_unique<SerialLink>();
    QCOMPARE(device->open(b, {}), std::nullopt);
    QVERIFY(device->write("after"));
    // The capture runs on across the break, so both sessions' bytes stand in one stream.
    QTRY_COMPARE(capturedBytes(*page.capture(), Capture::Kind::Received), QByteArray("before after"));
    QCOMPARE(notes(page).count(QStringLiteral("串口“%1”已断开").arg(a)), 1);
    device.reset();
    // Closed before the terminals go away, so the page does not take the end of the test for
    // another break.
    page.closePort();
    stopSocat(socat);
}

// The device on the port, and a server on loopback standing for the far
// end of a device server's TCP link.
void tst_SerialPage::bridgeToTcp()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTcpServer server;
    // Port 0 lets the system choose a free one, so runs side by side do not collide; serverPort()
    // tells which it is.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    SerialPage page;
    page.openPort(pty.path(), {});
    page.bridgeTo(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_VERIFY(server.hasPendingConnections());
    // The socket is a child of the server. The pointer is declared later and so deletes it first,
    // which also takes it off the server's list of children.
    std::unique_ptr<QTcpSocket> far(server.nextPendingConnection());
    // The server can have the connection before the page's own socket has reported it, so both
    // sides are waited for.
    QTRY_VERIFY(page.bridge().isConnected());

    QVERIFY(pty.write("from the device"));
    QByteArray atFar;
    // Each try adds what has come since the last one, so the text may arrive in several pieces.
    QTRY_COMPARE((atFar += far->readAll()), QByteArray("from the device"));
    far->write("from TCP");
    QCOMPARE(readAtLeast(pty, 8), QByteArray("from TCP"));
    // Both ways in the log: received from the device, sent to it.
    QCOMPARE(capturedBytes(*page.capture(), Capture::Kind::Received), QByteArray("from the device"));
    QCOMPARE(capturedBytes(*page.capture(), Capture::Kind::Sent), QByteArray("from TCP"));

    // The far end drops the connection: the bridge connects again.
    far->abort();
    far.reset();
    // The bridge waits before it tries again, so the limit is several times its interval.
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 5 * TcpBridge::ReconnectMs);
    far.reset(server.nextPendingConnection());
    QTRY_VERIFY(page.bridge().isConnected());
    QVERIFY(notes(page).contains(QStringLiteral("桥接：与 127.0.0.1:%1 的连接已断开").arg(server.serverPort())));
    // One note for the first connection and one for the second.
    QCOMPARE(notes(page).count(QStringLiteral("桥接：已连接到")), 2);
    QVERIFY(pty.write("again"));
    atFar.clear();
    QTRY_COMPARE((atFar += far->readAll()), QByteArray("again"));

    // Nobody listening: said once, however many attempts fail.
    far.reset();
    // No events run between dropping the socket and this call, so the bridge cannot slip in a new
    // connection before the server stops listening.
    server.close();
    QTRY_VERIFY_WITH_TIMEOUT(notes(page).contains(QStringLiteral("无法连接")), 5 * TcpBridge::ReconnectMs);
    // Long enough for about two more attempts, each of which must fail without another note.
    QTest::qWait(2 * TcpBridge::ReconnectMs + 500);
    QCOMPARE(notes(page).count(QStringLiteral("无法连接")), 1);
    page.closePort();
    // The bridge lives only as long as the open port: closing the port ends it, together with its
    // attempts to reconnect.
    QVERIFY(!page.bridge().isOn());
}

// The page is made of widgets, so this main creates a QApplication, unlike one for tests that need
// only an event loop.
QTEST_MAIN(tst_SerialPage)
#include "tst_serialpage.moc"
