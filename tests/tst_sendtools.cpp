/*
 * Drives the send tools of the server, client, UDP and serial pages through the real window, and
 * checks both the bytes that reach a peer and the tools' status line. A window is opened for each
 * test over absent presets and rules files, and the tests work its named controls as a user would.
 * The server and client panels share one store, so a preset added through one is seen by the
 * other. HOME has to be redirected before the first window opens, because init and cleanup delete
 * the store's files by path. Traffic moves as the event loop turns, so tests wait for what must
 * come, and let the loop run before asserting that nothing more came.
 */
#include "AcceptedClients.h"
#include "Application.h"
#include "ChineseFileColumns.h"
#include "DigestingReader.h"
#include "EntryField.h"
#include "FileDialogAnswer.h"
#include "FileSendTool.h"
#include "LoopbackClient.h"
#include "LoopbackListener.h"
#include "MessageBoxCatcher.h"
#include "PresetsModel.h"
#include "PresetsTool.h"
#include "PtyPair.h"
#include "RepeatTool.h"
#include "RepliesTool.h"
#include "RulesModel.h"
#include "SendToolsPanel.h"
#include "SendToolsStore.h"
#include "SerialLink.h"
#include "SerialPage.h"
#include "ServerSocket.h"
#include "SocketLoopSentinel.h"
#include "StallWatch.h"
#include "ToolsFiles.h"
#include "UdpPeer.h"
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// How a user's file can be that the program must not read, nor replace.
enum class Unreadable {
    // JSON cut off inside an object: the file opens and reads, but cannot be parsed.
    Damaged,
    // A named pipe: a plain open for reading waits until some writer opens the other end.
    Fifo,
    // A link to /dev/zero, which has no end, so reading until the end would not finish.
    Device,
    // One byte longer than the limit, with a presets text at its start; the reason expected for it
    // is the size, not damage.
    Oversize
};

QString fileSummary(const QString &path);

// Makes path such a file: what it is, to compare with afterwards.
QString makeUnreadable(const QString &path, Unreadable kind)
{
    // mkfifo and link both fail on a name that exists, so whatever is there goes first. That
    // nothing was there is no error.
    QFile::remove(path);
    switch (kind) {
    case Unreadable::Damaged: {
        QFile file(path);
        // An empty string means the file could not be made. fileSummary returns some text on each
        // of its paths, so callers can tell failure by isEmpty().
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("{\"rules\": [ {\"pattern\": ");
        // Leaving the block destroys the QFile, which flushes and closes it before fileSummary
        // reads the path below.
        break;
    }
    case Unreadable::Fifo:
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            return {};
        break;
    case Unreadable::Device:
        if (!QFile::link(QStringLiteral("/dev/zero"), path))
            return {};
        break;
    case Unreadable::Oversize: {
        // Sparse: its size is past the limit, its blocks are few.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(MaxToolsFileBytes + 1))
            return {};
        file.seek(0);
        file.write("{\"presets\": []}");
        break;
    }
    }
    return fileSummary(path);
}

// A file's kind, size and first bytes, read without blocking.
QString fileSummary(const QString &path)
{
    const QFileInfo info(path);
    // Answered before anything is opened, so a link to a device is told by its target and the
    // device is not read.
    if (info.isSymLink())
        return QStringLiteral("link to ") + info.symLinkTarget();
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    // Has to come before the open below, which on a pipe without a writer would hang the test.
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("fifo");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unopened");
    // The size and the first 64 bytes in hex. The damaged file has 24 bytes, so its summary covers
    // the whole of it; in a longer file, a change past byte 64 that keeps the size would not show.
    return QStringLiteral("file of %1: ").arg(status.st_size) + QString::fromLatin1(file.read(64).toHex());
}

// The process's resident set, in kB.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   5120 kB" loses its six-character label and its padding, then gives
    // its first word, 5120. The result is -1 when the file or the line is not there.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class tst_SendTools final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init and cleanup around each data row as well, so the rows of one table do not
    // see each other's window or files.
    void init();
    void cleanup();
    void pagesHaveTools();
    void repeatSendsCount();
    void repeatStopsOnDisconnect();
    void repeatRefusesBadPeriod();
    void checksumAppendedAsShown_data();
    void checksumAppendedAsShown();
    void pageSendAppendsEndingWhenAsked_data();
    void pageSendAppendsEndingWhenAsked();
    void presetSendsAndBadHexNever();
    void ruleRepliesToMatchingChunks();
    void rulesByRegexCaseAndDelay();
    void delayedReplyDroppedWhenPeerGoes();
    void rateCapSaidOnceInLog();
    void pendingRepliesBounded();
    void udpPageRepeatsAndReplies();
    void udpRepeatCountsWhatWent_data();
    void udpRepeatCountsWhatWent();
    void presetsAndRulesReloaded();
    void importAppendsUnlessReplacing();
    void damagedFileRefused();
    void unreadableFileKept_data();
    void unreadableFileKept();
    void damagedFileReplacedWhenChosen();
    void importRefusesWhatIsNoFile_data();
    void importRefusesWhatIsNoFile();
    void largeFileReadWithoutBlocking();
    void longPresetShownBounded();
    void rulesBoundedWithReason();
    void largeFileArrivesWithBoundedMemory();
    void fileDialogsInChinese_data();
    void fileDialogsInChinese();

private:
    // Looked up at each call and not kept, because some tests close the window and open another.
    SendToolsPanel *serverTools() const { return m_fixture.control<SendToolsPanel>("ServerTools"); }
    SendToolsPanel *clientTools() const { return m_fixture.control<SendToolsPanel>("ClientTools"); }
    template<typename T>
    static T *child(const SendToolsPanel *panel, const char *name)
    {
        // The panels hold controls of the same names, BtnRepeat for one, so the search starts from
        // one panel and not from the window.
        return ::control<T>(*panel, name);
    }
    // Listens on a port of the system's choice: the port.
    quint16 listen()
    {
        m_fixture.control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
        m_fixture.control<QPushButton>("BtnListen")->click();
        // The field is read back after the click, when it should show the port really taken
        // instead of 0. Text that is no number gives 0.
        return quint16(m_fixture.control<QLineEdit>("EdtServerPort")->text().toUInt());
    }
    // Binds the UDP page to a port of the system's choice: the port.
    quint16 bindUdp()
    {
        m_fixture.control<QLineEdit>("EdtUdpPort")->setText(QStringLiteral("0"));
        m_fixture.control<QPushButton>("BtnUdpBind")->click();
        return quint16(m_fixture.control<QLineEdit>("EdtUdpPort")->text().toUInt());
    }
    // The UDP page's tools with one rule: "R" answered with "K" after delayMs.
    SendToolsPanel *udpToolsReplyingToR(int delayMs) const
    {
        auto *tools = m_fixture.window()->findChild<SendToolsPanel *>(QStringLiteral("UdpTools"));
        ReplyRule rule;
        rule.pattern = QStringLiteral("R");
        rule.replyHex = QStringLiteral("4B");
        rule.delayMs = delayMs;
        // Null if the panel is not found or the rule is refused, so one check in the caller covers
        // both.
        return tools && tools->store().rules()->insertRule(0, rule) ? tools : nullptr;
    }
    TServerSocket &server() const { return *m_fixture.window()->findChild<TServerSocket *>("ServerSocket"); }

    // Declared before m_fixture and so destroyed after it: the home folder outlives the window
    // that writes into it.
    QTemporaryDir m_home;
    WindowFixture m_fixture;
};

void tst_SendTools::initTestCase()
{
    SetUpApplication();
    // The test's presets and rules files live under a home of its own: test
    // mode puts them under the home folder, where another run of this
    // program (another checkout's) would change them meanwhile.
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
    // Proves that the redirection took effect before init deletes anything. When initTestCase
    // fails, Qt Test runs no test function, so files under the real home are left alone.
    QVERIFY(SendToolsStore::presetsPath().startsWith(m_home.path()));
}

void tst_SendTools::init()
{
    // Removed before the window opens, since the store reads them then; files left by an aborted
    // run would otherwise show up in the next test's lists.
    QFile::remove(SendToolsStore::presetsPath());
    QFile::remove(SendToolsStore::rulesPath());
    QVERIFY(m_fixture.openWindow());
}

void tst_SendTools::cleanup()
{
    // Closed before the files are removed, so that a save made on closing cannot leave them behind
    // for the next test.
    m_fixture.closeWindow();
    QFile::remove(SendToolsStore::presetsPath());
    QFile::remove(SendToolsStore::rulesPath());
}

void tst_SendTools::pagesHaveTools()
{
    auto *serverPages = m_fixture.control<QTabWidget>("PageControl2");
    auto *clientPages = m_fixture.control<QTabWidget>("PageControl3");
    // The tools after the logs, then TLS and the rates.
    QCOMPARE(serverPages->count(), 6);
    QCOMPARE(serverPages->tabText(3), QStringLiteral("发送工具"));
    // The widget is compared as well as the title, so the right words over some other page would
    // fail.
    QCOMPARE(serverPages->widget(3), serverTools());
    QCOMPARE(serverPages->tabText(4), QStringLiteral("TLS"));
    QCOMPARE(serverPages->tabText(5), QStringLiteral("速率"));
    // The client page's own 选项, then TLS and the rates, after the tools.
    QCOMPARE(clientPages->count(), 6);
    QCOMPARE(clientPages->tabText(5), QStringLiteral("速率"));
    QCOMPARE(clientPages->tabText(2), QStringLiteral("发送工具"));
    QCOMPARE(clientPages->widget(2), clientTools());
    QCOMPARE(clientPages->tabText(3), QStringLiteral("选项"));
    QCOMPARE(clientPages->tabText(4), QStringLiteral("TLS"));
    QCOMPARE(child<QPushButton>(serverTools(), "BtnRepeat")->text(), QStringLiteral("开始重复"));
}

void tst_SendTools::repeatSendsCount()
{
    const quint16 port = listen();
    auto client = connectClient(server(), port);
    QVERIFY(client);
    m_fixture.control<EntryField>("EdtHEX")->setText(QStringLiteral("414243"));
    SendToolsPanel *tools = serverTools();
    child<QLineEdit>(tools, "RepeatPeriod")->setText(QStringLiteral("10"));
    child<QLineEdit>(tools, "RepeatCount")->setText(QStringLiteral("5"));
    child<QPushButton>(tools, "BtnRepeat")->click();
    QVERIFY(tools->repeat().running());
    // The sends are made as the event loop turns, so the test waits for the repeat to end by
    // itself.
    QTRY_VERIFY_WITH_TIMEOUT(!tools->repeat().running(), 5000);
    QTRY_COMPARE(client->received, QByteArray("ABCABCABCABCABC"));
    QCOMPARE(tools->repeat().sendsMade(), 5);
    QCOMPARE(tools->status(), QStringLiteral("已完成：共发送 5 次"));
    // A sixth send could still be on its way, so the loop runs on before the size is compared
    // again: 5 sends of 3 bytes are 15.
    QVERIFY(socketLoopPassed());
    QCOMPARE(client->received.size(), 15);
}

void tst_SendTools::repeatStopsOnDisconnect()
{
    // Here the page is the one that connects, so the test plays the remote server. The listener
    // accepts as the loop turns, and connection() has to be waited for.
    LoopbackListener listener(LoopbackListener::Accepting::AsTheLoopTurns);
    QVERIFY(listener.listening);
    m_fixture.control<QLineEdit>("EdtRemoteAddress")->setText(QStringLiteral("127.0.0.1"));
    m_fixture.control<QLineEdit>("EdtRemotePort")->setText(QString::number(listener.port()));
    m_fixture.control<QPushButton>("BtnSend")->click();
    // The page learning that it is connected and the listener accepting are separate events; both
    // must have happened before the test uses the connection.
    QTRY_VERIFY(m_fixture.control<QPushButton>("BtnClientSend")->isEnabled());
    QTRY_VERIFY(listener.connection());
    m_fixture.control<EntryField>("EdtHex_Client")->setText(QStringLiteral("01"));
    SendToolsPanel *tools = clientTools();
    child<QLineEdit>(tools, "RepeatPeriod")->setText(QStringLiteral("10"));
    child<QPushButton>(tools, "BtnRepeat")->click();
    // At least three sends show that the repeat is going before it is cut. No count was typed, so
    // the disconnect has to be what ends it.
    QTRY_VERIFY(listener.connection()->received.size() >= 3);
    QCOMPARE(child<QPushButton>(tools, "BtnRepeat")->text(), QStringLiteral("停止"));
    // The peer closes, not the page: the page learns of it through its socket, hence the wait
    // below.
    listener.connection()->close();
    QTRY_VERIFY(!tools->repeat().running());
    QCOMPARE(tools->status(), QStringLiteral("已停止：连接已断开"));
    QCOMPARE(child<QPushButton>(tools, "BtnRepeat")->text(), QStringLiteral("开始重复"));
}

void tst_SendTools::repeatRefusesBadPeriod()
{
    const quint16 port = listen();
    auto client = connectClient(server(), port);
    QVERIFY(client);
    SendToolsPanel *tools = serverTools();
    // Zero, a word and an empty field must each be refused on the click itself, so the state is
    // checked without waiting.
    for (const QString &bad : {QStringLiteral("0"), QStringLiteral("abc"), QString()}) {
        child<QLineEdit>(tools, "RepeatPeriod")->setText(bad);
        child<QPushButton>(tools, "BtnRepeat")->click();
        QVERIFY(!tools->repeat().running());
        QVERIFY(tools->status().startsWith(QStringLiteral("周期非法")));
    }
    // The refusal has to hold on the wire too: the loop runs first, so a send that slipped through
    // would have arrived.
    QVERIFY(socketLoopPassed());
    QCOMPARE(client->received, QByteArray());
}

void tst_SendTools::checksumAppendedAsShown_data()
{
    QTest::addColumn<SendEnding>("ending");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("appended");
    QTest::newRow("none") << SendEnding::None << QStringLiteral("追加：无") << QByteArray();
    QTest::newRow("cr lf") << SendEnding::CrLf << QStringLiteral("追加：0D 0A") << QByteArray("\r\n");
    // The codes of the digits 1 to 9, 0x31 to 0x39, add up to 477, which is 0x1DD; the low byte DD
    // is kept.
    QTest::newRow("sum8") << SendEnding::Sum8 << QStringLiteral("追加：DD") << QByteArray("\xDD");
    // The nine low halves, 1 to 9, combine to 1, and the high half 3, taken an odd number of
    // times, stays 3: together 0x31.
    QTest::newRow("xor") << SendEnding::Xor8 << QStringLiteral("追加：31") << QByteArray("\x31");
    // The CRC-16/MODBUS of this text is 0x4B37, appended with its low byte first.
    QTest::newRow("crc16/modbus") << SendEnding::Crc16Modbus << QStringLiteral("追加：37 4B") << QByteArray("\x37\x4B");
    // The CRC-32 is 0xCBF43926, appended with its high byte first, the reverse of the row above.
    QTest::newRow("crc32") << SendEnding::Crc32 << QStringLiteral("追加：CB F4 39 26")
                           << QByteArray("\xCB\xF4\x39\x26");
}

void tst_SendTools::checksumAppendedAsShown()
{
    QFETCH(SendEnding, ending);
    QFETCH(QString, shown);
    QFETCH(QByteArray, appended);
    const quint16 port = listen();
    auto client = connectClient(server(), port);
    QVERIFY(client);
    SendToolsPanel *tools = serverTools();
    auto *box = child<QComboBox>(tools, "EndingBox");
    // Chosen by the enum value stored with the entry, so the order and wording of the box may
    // change without touching the test. A value not in the box gives -1, which selects nothing.
    box->setCurrentIndex(box->findData(int(ending)));
    // The hex of "123456789", the customary check input for CRCs; the expected bytes in the table
    // hold for this text alone.
    m_fixture.control<EntryField>("EdtHEX")->setText(QStringLiteral("313233343536373839"));
    // The preview has to follow the field and the box at once, so it is compared without waiting
    // and before anything is sent.
    QCOMPARE(child<QLineEdit>(tools, "EndingPreview")->text(), shown);
    child<QLineEdit>(tools, "RepeatCount")->setText(QStringLiteral("1"));
    child<QPushButton>(tools, "BtnRepeat")->click();
    QTRY_COMPARE(client->received, QByteArray("123456789") + appended);
    // The page's own 发送 appends nothing.
    client->received.clear();
    m_fixture.control<QPushButton>("BtnServerSend")->click();
    QTRY_COMPARE(client->received, QByteArray("123456789"));
}

void tst_SendTools::pageSendAppendsEndingWhenAsked_data()
{
    // The value picks the branch in the test and is also the first part of the panel's object
    // name: "Udp" leads to "UdpTools".
    QTest::addColumn<QString>("page");
    QTest::newRow("server") << QStringLiteral("Server");
    QTest::newRow("client") << QStringLiteral("Client");
    QTest::newRow("udp") << QStringLiteral("Udp");
    QTest::newRow("serial") << QStringLiteral("Serial");
}

void tst_SendTools::pageSendAppendsEndingWhenAsked()
{
    QFETCH(QString, page);
    // The peers live at function scope, whichever page is tested, because next captures them by
    // reference and is called after its branch has ended.
    LoopbackListener listener(LoopbackListener::Accepting::AsTheLoopTurns);
    std::unique_ptr<LoopbackClient> client;
    UdpPeer udpPeer;
    PtyPair pty;
    QVERIFY(listener.listening && udpPeer.isOpen() && pty.isValid());
    EntryField *hex = nullptr;
    QPushButton *send = nullptr;
    // The next bytes the page's peer gets, of the size expected.
    std::function<QByteArray(qsizetype)> next;
    // TCP may deliver one send in pieces, so this waits for the size expected and then takes all
    // that has come. A surplus byte therefore fails the comparison instead of being lost, and the
    // buffer is empty for the next send. A timeout or an absent peer gives an empty array.
    const auto streamed = [](LoopbackClient *peer, qsizetype size) {
        if (!peer || !QTest::qWaitFor([&] { return peer->received.size() >= size; }))
            return QByteArray();
        return std::exchange(peer->received, QByteArray());
    };
    if (page == QLatin1String("Server")) {
        client = connectClient(server(), listen());
        QVERIFY(client);
        hex = m_fixture.control<EntryField>("EdtHEX");
        send = m_fixture.control<QPushButton>("BtnServerSend");
        next = [&](qsizetype size) { return streamed(client.get(), size); };
    } else if (page == QLatin1String("Client")) {
        hex = m_fixture.control<EntryField>("EdtHex_Client");
        send = m_fixture.control<QPushButton>("BtnClientSend");
        // Not yet connected: 发送 is disabled, and so is its shortcut.
        hex->setText(QStringLiteral("4142"));
        QTest::keyClick(hex, Qt::Key_Return, Qt::ControlModifier);
        m_fixture.connectClientPage(listener.port());
        QTRY_VERIFY(send->isEnabled() && listener.connection());
        next = [&](qsizetype size) { return streamed(listener.connection(), size); };
    } else if (page == QLatin1String("Serial")) {
        auto *serial = m_fixture.control<SerialPage>("TabSheetSerial");
        serial->openPort(pty.path(), {});
        QVERIFY(serial->link().isOpen());
        hex = m_fixture.control<EntryField>("EdtSerialHEX");
        send = m_fixture.control<QPushButton>("BtnSerialSend");
        // Each look at the terminal takes away the bytes it returns, so they are gathered across
        // the repeated calls of the waiting condition.
        next = [&](qsizetype size) {
            QByteArray bytes;
            const bool came = QTest::qWaitFor([&] {
                bytes += pty.readWaiting();
                return bytes.size() >= size;
            });
            return came ? bytes : QByteArray();
        };
    } else {
        bindUdp();
        m_fixture.control<QLineEdit>("EdtUdpRemoteAddress")->setText(QStringLiteral("127.0.0.1"));
        m_fixture.control<QLineEdit>("EdtUdpRemotePort")->setText(QString::number(udpPeer.port()));
        hex = m_fixture.control<EntryField>("EdtUdpHEX");
        send = m_fixture.control<QPushButton>("BtnUdpSend");
        // A datagram arrives whole or not at all, so the size is not needed: one receive is one
        // send.
        next = [&](qsizetype) {
            QByteArray datagram;
            return udpPeer.receive(datagram) ? datagram : QByteArray();
        };
    }
    SendToolsPanel *tools = m_fixture.window()->findChild<SendToolsPanel *>(page + QStringLiteral("Tools"));
    QVERIFY(tools);
    auto *box = child<QComboBox>(tools, "EndingBox");
    // The ending is chosen while the check box is still off, so the first sends show that the
    // choice alone does not touch the page's own sending.
    box->setCurrentIndex(box->findData(int(SendEnding::CrLf)));
    auto *forPage = child<QCheckBox>(tools, "CbEndingForPageSend");
    QVERIFY(!forPage->isChecked());
    hex->setText(QStringLiteral("4142"));
    // Keys go to the page in sight, as a person's do.
    auto *outer = m_fixture.control<QTabWidget>("PageControl1");
    // The page is found by asking which tab holds the field, so its position among the outer tabs
    // does not matter.
    for (int k = 0; k < outer->count(); ++k)
        if (outer->widget(k)->isAncestorOf(hex))
            outer->setCurrentIndex(k);
    // Given after the tab is brought forward, because a field on a hidden page cannot take the
    // focus at once.
    hex->setFocus();

    // Off at start: 发送 and Ctrl+Return send the field alone.
    send->click();
    QCOMPARE(next(2), QByteArray("AB"));
    QTest::keyClick(hex, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(next(2), QByteArray("AB"));
    // Asked for: both append the ending, as the tools' sends do.
    forPage->setChecked(true);
    send->click();
    QCOMPARE(next(4), QByteArray("AB\r\n"));
    // Enter on the keypad is another key than Return, with a modifier of its own, so the shortcut
    // has to answer to both.
    QTest::keyClick(hex, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    QCOMPARE(next(4), QByteArray("AB\r\n"));
    // The field itself is left as typed.
    QCOMPARE(hex->text(), QStringLiteral("4142"));
}

void tst_SendTools::presetSendsAndBadHexNever()
{
    const quint16 port = listen();
    auto client = connectClient(server(), port);
    QVERIFY(client);
    SendToolsPanel *tools = serverTools();
    tools->store().presets()->insertPreset(0, {QStringLiteral("登录"), QStringLiteral("4C 4F 47")});
    // Three digits do not make whole bytes. The list takes such a preset and marks it with a
    // tooltip; it is the sending that is refused.
    tools->store().presets()->insertPreset(1, {QStringLiteral("坏的"), QStringLiteral("4C4")});
    PresetsModel *presets = tools->store().presets();
    QCOMPARE(presets->index(1, PresetsModel::Hex).data(Qt::ToolTipRole).toString(), QStringLiteral("HEX串非法！"));
    QCOMPARE(presets->index(0, PresetsModel::Hex).data(Qt::ToolTipRole).toString(), QString());
    // The bad preset is sent before the good one: any bytes it let out would stand before LOG and
    // fail the comparison below.
    tools->presets().sendRow(1);
    QVERIFY(tools->status().contains(QStringLiteral("HEX串非法！")));
    tools->presets().sendRow(0);
    QTRY_COMPARE(client->received, QByteArray("LOG"));
    // Moved down, it is still the one sent.
    auto *view = child<QAbstractItemView>(tools, "PresetsView");
    view->setCurrentIndex(presets->index(0, 0));
    child<QPushButton>(tools, "BtnPresetDown")->click();
    QCOMPARE(presets->preset(1).name, QStringLiteral("登录"));
    // The selection has to move with the preset, or a second click on the button would move the
    // other one.
    QCOMPARE(view->currentIndex().row(), 1);
}

void tst_SendTools::ruleRepliesToMatchingChunks()
{
    const quint16 port = listen();
    auto first = connectClient(server(), port);
    auto second = connectClient(server(), port);
    QVERIFY(first && second);
    SendToolsPanel *tools = serverTools();
    child<QLineEdit>(tools, "RulePattern")->setText(QStringLiteral("PING"));
    // ZZ has no hex digit, so the first click on the add button must leave the list empty.
    child<QLineEdit>(tools, "RuleReply")->setText(QStringLiteral("ZZ"));
    child<QPushButton>(tools, "BtnRuleAdd")->click();
    // Bad hex is marked where it is typed, and no rule is added.
    QCOMPARE(tools->store().rules()->rowCount(), 0);
    QCOMPARE(child<QLineEdit>(tools, "RuleReply")->toolTip(), QStringLiteral("HEX串非法！"));
    child<QLineEdit>(tools, "RuleReply")->setText(QStringLiteral("504F4E47"));
    auto *ending = child<QComboBox>(tools, "RuleEnding");
    ending->setCurrentIndex(ending->findData(int(SendEnding::CrLf)));
    child<QPushButton>(tools, "BtnRuleAdd")->click();
    QCOMPARE(tools->store().rules()->rowCount(), 1);

    // No match kind was chosen in the form, and the pattern still has to be found in the middle of
    // the chunk. The reply goes to the client that sent it.
    QVERIFY(second->send("xxPINGxx"));
    QTRY_COMPARE(second->received, QByteArray("PONG\r\n"));
    QVERIFY(first->send("HELLO"));
    QVERIFY(second->send("PING"));
    // The bytes received are not cleared in between, so both replies stand one after the other.
    QTRY_COMPARE(second->received, QByteArray("PONG\r\nPONG\r\n"));
    QVERIFY(socketLoopPassed());
    QCOMPARE(first->received, QByteArray());
    // HELLO matched nothing and is not counted: of the three chunks sent so far, two fired the
    // rule.
    QCOMPARE(tools->store().rules()->fired(0), 2);

    // Switched off, it never fires.
    RulesModel &rules = *tools->store().rules();
    // Switched through the model with the check role, the way a view's check box changes an item.
    QVERIFY(rules.setData(rules.index(0, RulesModel::Enabled), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(first->send("PING"));
    QVERIFY(socketLoopPassed());
    QCOMPARE(first->received, QByteArray());
}

// Through the form, with a real peer: a regular expression's groups go
// into a text reply, a bad expression is refused and says why, a text
// pattern matches either case when asked, and a delayed reply waits.
void tst_SendTools::rulesByRegexCaseAndDelay()
{
    const quint16 port = listen();
    auto client = connectClient(server(), port);
    QVERIFY(client);
    SendToolsPanel *tools = serverTools();
    RulesModel &rules = *tools->store().rules();
    auto *match = child<QComboBox>(tools, "RuleMatch");
    auto *pattern = child<QLineEdit>(tools, "RulePattern");
    auto *reply = child<QLineEdit>(tools, "RuleReply");
    auto *replyKind = child<QComboBox>(tools, "RuleReplyKind");
    auto *caseless = child<QCheckBox>(tools, "RuleCaseInsensitive");
    auto *delay = child<QSpinBox>(tools, "RuleDelay");
    auto *ending = child<QComboBox>(tools, "RuleEnding");
    auto *add = child<QPushButton>(tools, "BtnRuleAdd");
    QCOMPARE(caseless->text(), QStringLiteral("不区分大小写"));
    QCOMPARE(delay->maximum(), 60000);
    QCOMPARE(delay->value(), 0);
    QVERIFY(!caseless->isChecked());

    match->setCurrentIndex(match->findText(QStringLiteral("正则")));
    // The first group takes the word and the second the number. The reply \2=\1 puts them in
    // reverse, so mixed-up groups would show.
    pattern->setText(QStringLiteral(R"(GET (\w+) (\d+)$)"));
    // The entry's data is a bool: true for a reply given as text, false for one given as hex.
    replyKind->setCurrentIndex(replyKind->findData(true));
    reply->setText(QStringLiteral(R"(\2=\1)"));
    ending->setCurrentIndex(ending->findData(int(SendEnding::Lf)));
    add->click();
    QCOMPARE(rules.rowCount(), 1);

    // A bad expression is marked where it is typed and never saved.
    pattern->setText(QStringLiteral("GET ("));
    // The mark comes with the typing, before the add button is clicked.
    QVERIFY(!pattern->toolTip().isEmpty());
    add->click();
    QCOMPARE(rules.rowCount(), 1);
    QVERIFY2(tools->status().startsWith(QStringLiteral("规则未保存：正则表达式有误")), qPrintable(tools->status()));

    match->setCurrentIndex(match->findText(QStringLiteral("包含")));
    pattern->setText(QStringLiteral("hello"));
    caseless->setChecked(true);
    // The second rule replies in hex again: 48 49 are the codes of "HI".
    replyKind->setCurrentIndex(replyKind->findData(false));
    reply->setText(QStringLiteral("48 49"));
    ending->setCurrentIndex(ending->findData(int(SendEnding::None)));
    add->click();
    QCOMPARE(rules.rowCount(), 2);

    match->setCurrentIndex(match->findText(QStringLiteral("等于")));
    pattern->setText(QStringLiteral("LATER"));
    // Set back by hand, so that this rule does not depend on what the form kept from the one
    // before.
    caseless->setChecked(false);
    reply->setText(QStringLiteral("4C"));
    delay->setValue(300);
    add->click();
    QCOMPARE(rules.rowCount(), 3);
    QCOMPARE(rules.rule(2).delayMs, 300);

    QVERIFY(client->send("GET temp 42"));
    // In "GET temp 42" group 1 is temp and group 2 is 42, which makes "42=temp"; the line feed
    // comes from the ending chosen for the rule.
    QTRY_COMPARE(client->received, QByteArray("42=temp\n"));
    client->received.clear();
    QVERIFY(client->send("say HeLLo"));
    QTRY_COMPARE(client->received, QByteArray("HI"));
    client->received.clear();
    QElapsedTimer sent;
    // Started before the chunk goes out, so the time measured contains the whole delay.
    sent.start();
    QVERIFY(client->send("LATER"));
    QTRY_COMPARE(client->received, QByteArray("L"));
    // Ten milliseconds less than the delay asked for, because a timer may fire slightly early.
    QVERIFY2(sent.elapsed() >= 290, qPrintable(QString::number(sent.elapsed())));
    // One each: none of the three chunks set off a rule meant for another.
    QCOMPARE(rules.fired(0), 1);
    QCOMPARE(rules.fired(1), 1);
    QCOMPARE(rules.fired(2), 1);

    // The form shows a rule as it is.
    child<QTableView>(tools, "RulesView")->setCurrentIndex(rules.index(0, RulesModel::Pattern));
    QCOMPARE(match->currentText(), QStringLiteral("正则"));
    QCOMPARE(replyKind->currentData().toBool(), true);
    child<QTableView>(tools, "RulesView")->setCurrentIndex(rules.index(1, RulesModel::Pattern));
    QVERIFY(caseless->isChecked());
    child<QTableView>(tools, "RulesView")->setCurrentIndex(rules.index(2, RulesModel::Pattern));
    QCOMPARE(delay->value(), 300);
}

// A reply waiting for its delay is dropped once its peer has gone, and
// never sent to anyone else.
void tst_SendTools::delayedReplyDroppedWhenPeerGoes()
{
    const quint16 port = listen();
    auto leaving = connectClient(server(), port);
    auto staying = connectClient(server(), port);
    QVERIFY(leaving && staying);
    SendToolsPanel *tools = serverTools();
    ReplyRule rule;
    rule.pattern = QStringLiteral("PING");
    rule.replyHex = QStringLiteral("4F4B");
    // The longest delay allowed, so the reply is still waiting when its peer leaves.
    rule.delayMs = MaxReplyDelayMs;
    QVERIFY(tools->store().rules()->insertRule(0, rule));
    QVERIFY(leaving->send("PING"));
    // The reply must be seen waiting before the peer goes; otherwise a count of zero later would
    // prove nothing.
    QTRY_COMPARE(tools->replies().pendingReplies(), 1);
    const int before = server().ActiveConnections();
    // Destroying the client closes its socket, which the server notices as the loop turns.
    leaving.reset();
    QTRY_COMPARE(server().ActiveConnections(), before - 1);
    QTRY_COMPARE(tools->replies().pendingReplies(), 0);
    // A rule counts as fired when its reply is sent, not when its pattern matches, so a dropped
    // reply leaves the count at zero.
    QCOMPARE(tools->store().rules()->fired(0), 0);
    QCOMPARE(staying->received, QByteArray());
}

// A burst past the rate cap: the replies held back are said once in the
// page's log, not once each.
void tst_SendTools::rateCapSaidOnceInLog()
{
    SendToolsPanel *tools = udpToolsReplyingToR(0);
    QVERIFY(tools);
    const quint16 port = bindUdp();
    QVERIFY(port != 0);

    UdpPeer device;
    QVERIFY(device.isOpen());
    const int burst = RepliesTool::RepliesPerSecond + 50;
    for (int k = 0; k < burst; ++k)
        QVERIFY(device.sendTo(port, "R"));
    // The log is reached as a plain QWidget, so its text is read through the plainText property;
    // the count is the number of times the notice appears in it.
    const auto heldBackLines = [this] {
        return m_fixture.control<QWidget>("MemoUdpASCII")
            ->property("plainText")
            .toString()
            .count(QStringLiteral("自动回复已暂停"));
    };
    // The whole burst must have been received first: then the replies not sent were held back by
    // the cap, and not missing because datagrams were lost.
    QTRY_COMPARE(m_fixture.control<EntryField>("EdtUdpReceiveCount")->text(), QString::number(burst));
    QTRY_COMPARE(heldBackLines(), 1);
    QVERIFY(tools->status().startsWith(QStringLiteral("自动回复已暂停")));
    QVERIFY(tools->store().rules()->fired(0) <= RepliesTool::RepliesPerSecond);
}

// Replies waiting for their delay are bounded: past MaxPendingReplies a
// reply is not kept, and the tools' line says so.
void tst_SendTools::pendingRepliesBounded()
{
    SendToolsPanel *tools = udpToolsReplyingToR(MaxReplyDelayMs);
    QVERIFY(tools);
    const quint16 port = bindUdp();
    QVERIFY(port != 0);

    // Each peer within its rate: together more than may wait.
    const int peers = RepliesTool::MaxPendingReplies / RepliesTool::RepliesPerSecond + 1;
    // The sockets stay open to the end of the test, so each peer keeps a port of its own and is
    // told apart from the others.
    std::vector<std::unique_ptr<UdpPeer>> devices;
    // The division rounds down and one peer is added, so the total passes the limit. If 100
    // replies could wait and 30 were allowed a second, 4 peers would ask for 120.
    for (int p = 0; p < peers; ++p) {
        devices.push_back(std::make_unique<UdpPeer>());
        QVERIFY(devices.back()->isOpen());
        for (int k = 0; k < RepliesTool::RepliesPerSecond; ++k)
            QVERIFY(devices.back()->sendTo(port, "R"));
    }
    QTRY_COMPARE(m_fixture.control<EntryField>("EdtUdpReceiveCount")->text(),
                 QString::number(peers * RepliesTool::RepliesPerSecond));
    // Compared without waiting, once every datagram is counted. The delay is the longest allowed,
    // so that none of the waiting replies goes out in the meantime.
    QCOMPARE(tools->replies().pendingReplies(), RepliesTool::MaxPendingReplies);
    QCOMPARE(tools->status(),
             QStringLiteral("自动回复未发送：已有 %1 个回复在等待延迟").arg(RepliesTool::MaxPendingReplies));
    // Closing the port drops them all.
    m_fixture.control<QPushButton>("BtnUdpBind")->click();
    // The drop has to be done by the time the click returns.
    QCOMPARE(tools->replies().pendingReplies(), 0);
}

// The UDP page's tools: a repeat goes to the typed destination, a reply to
// the datagram's own sender.
void tst_SendTools::udpPageRepeatsAndReplies()
{
    auto *tools = m_fixture.window()->findChild<SendToolsPanel *>(QStringLiteral("UdpTools"));
    QVERIFY(tools);
    auto *pages = m_fixture.control<QTabWidget>("PageControlUdp");
    // Before the rates and the multicast groups.
    QCOMPARE(pages->indexOf(tools), pages->count() - 3);
    QCOMPARE(pages->tabText(pages->count() - 3), QStringLiteral("发送工具"));
    QCOMPARE(pages->tabText(pages->count() - 2), QStringLiteral("速率"));
    QCOMPARE(pages->tabText(pages->count() - 1), QStringLiteral("组播"));
    const quint16 port = bindUdp();
    QVERIFY(port != 0);

    UdpPeer destination;
    UdpPeer device;
    // Two sockets, so that the typed destination and the sender of a datagram can be told apart.
    QVERIFY(destination.isOpen() && device.isOpen());
    m_fixture.control<QLineEdit>("EdtUdpRemoteAddress")->setText(QStringLiteral("127.0.0.1"));
    m_fixture.control<QLineEdit>("EdtUdpRemotePort")->setText(QString::number(destination.port()));
    m_fixture.control<EntryField>("EdtUdpHEX")->setText(QStringLiteral("4142"));
    child<QLineEdit>(tools, "RepeatPeriod")->setText(QStringLiteral("10"));
    child<QLineEdit>(tools, "RepeatCount")->setText(QStringLiteral("3"));
    child<QPushButton>(tools, "BtnRepeat")->click();
    for (int k = 0; k < 3; ++k) {
        QByteArray datagram;
        // Each receive takes one datagram, so three sends joined into one would fail.
        QVERIFY(destination.receive(datagram));
        QCOMPARE(datagram, QByteArray("AB"));
    }
    QTRY_VERIFY(!tools->repeat().running());

    child<QLineEdit>(tools, "RulePattern")->setText(QStringLiteral("PING"));
    child<QLineEdit>(tools, "RuleReply")->setText(QStringLiteral("504F4E47"));
    child<QPushButton>(tools, "BtnRuleAdd")->click();
    QCOMPARE(tools->store().rules()->rowCount(), 1);
    QVERIFY(device.sendTo(port, "PING"));
    QByteArray reply;
    QVERIFY(device.receive(reply));
    QCOMPARE(reply, QByteArray("PONG"));
    // The reply must not go to the destination typed in the page, so that socket is given a short
    // while to prove it stays silent.
    QVERIFY(!destination.receive(reply, 100));

    // Closing the port stops what repeats.
    child<QLineEdit>(tools, "RepeatCount")->setText(QString());
    // With the count empty the repeat has no end of its own, so closing the port is what must stop
    // it.
    child<QPushButton>(tools, "BtnRepeat")->click();
    QVERIFY(tools->repeat().running());
    m_fixture.control<QPushButton>("BtnUdpBind")->click();
    QVERIFY(!tools->repeat().running());
    QCOMPARE(tools->status(), QStringLiteral("已停止：端口已关闭"));
}

void tst_SendTools::udpRepeatCountsWhatWent_data()
{
    QTest::addColumn<QString>("name");
    // A send that fails still uses up one of the five turns: the unknown name ends with 0 sent and
    // 5 failed, instead of repeating until five succeed.
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("report");
    // Never resolves, without asking a name server; localhost is ::1 first.
    QTest::newRow("unknown name") << "nowhere.invalid" << 0 << "已完成：共发送 0 次，5 次未能发出";
    QTest::newRow("localhost") << "localhost" << 5 << "已完成：共发送 5 次";
}

void tst_SendTools::udpRepeatCountsWhatWent()
{
    QFETCH(QString, name);
    QFETCH(int, sent);
    QFETCH(QString, report);
    // The row for localhost alone needs an IPv6 loopback address; the unknown name runs
    // everywhere.
    if (sent > 0 && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback address here: ::1 cannot be bound");

    auto *tools = m_fixture.window()->findChild<SendToolsPanel *>(QStringLiteral("UdpTools"));
    m_fixture.control<QLineEdit>("EdtUdpPort")->setText(QStringLiteral("0"));
    m_fixture.control<QPushButton>("BtnUdpBind")->click();
    // Bound to ::1 for localhost, since that is the address the datagrams are to reach. In the
    // other row the socket just lends a port number.
    UdpPeer destination(sent > 0 ? "::1" : "127.0.0.1");
    m_fixture.control<QLineEdit>("EdtUdpRemoteAddress")->setText(name);
    m_fixture.control<QLineEdit>("EdtUdpRemotePort")->setText(QString::number(destination.port()));
    m_fixture.control<EntryField>("EdtUdpHEX")->setText(QStringLiteral("4142"));
    child<QLineEdit>(tools, "RepeatPeriod")->setText(QStringLiteral("1"));
    child<QLineEdit>(tools, "RepeatCount")->setText(QStringLiteral("5"));
    child<QPushButton>(tools, "BtnRepeat")->click();
    QTRY_VERIFY(!tools->repeat().running());
    QCOMPARE(tools->status(), report);
    // The failed turns are left out of sendsMade, in agreement with the report.
    QCOMPARE(tools->repeat().sendsMade(), sent);
    for (int k = 0; k < sent; ++k) {
        QByteArray datagram;
        QVERIFY(destination.receive(datagram));
        QCOMPARE(datagram, QByteArray("AB"));
    }
}

void tst_SendTools::presetsAndRulesReloaded()
{
    SendToolsStore &store = serverTools()->store();
    // One store behind both panels: without this, two copies could overwrite each other's file.
    QCOMPARE(&store, &clientTools()->store());
    store.presets()->insertPreset(0, {QStringLiteral("心跳"), QStringLiteral("AA55")});
    ReplyRule rule;
    rule.match = ReplyRule::Match::StartsWith;
    rule.hexPattern = true;
    rule.pattern = QStringLiteral("AA");
    rule.replyHex = QStringLiteral("55");
    rule.ending = SendEnding::Crc16Modbus;
    store.rules()->insertRule(0, rule);
    // Saving follows a change after a while, not within the call, so both files are waited for
    // before the window closes.
    QTRY_VERIFY(QFile::exists(SendToolsStore::presetsPath()) && QFile::exists(SendToolsStore::rulesPath()));
    m_fixture.closeWindow();

    QVERIFY(m_fixture.openWindow());
    // Taken anew from the new window; the earlier reference belongs to the closed one and is not
    // used from here on.
    SendToolsStore &reloaded = serverTools()->store();
    QCOMPARE(reloaded.presets()->presets().size(), 1);
    QCOMPARE(reloaded.presets()->presets().at(0).name, QStringLiteral("心跳"));
    QCOMPARE(reloaded.presets()->presets().at(0).hex, QStringLiteral("AA55"));
    QCOMPARE(reloaded.rules()->rules().size(), 1);
    const ReplyRule back = reloaded.rules()->rules().at(0);
    QCOMPARE(back.match, rule.match);
    QCOMPARE(back.hexPattern, true);
    QCOMPARE(back.pattern, rule.pattern);
    QCOMPARE(back.replyHex, rule.replyHex);
    QCOMPARE(back.ending, rule.ending);

    // Exported and imported again, through a file the user chose.
    QTemporaryDir folder;
    const QString exported = folder.filePath(QStringLiteral("mine.json"));
    QVERIFY(serverTools()->presets().exportTo(exported));
    reloaded.presets()->setPresets({});
    // Exported through the server's panel and imported through the client's, after the list was
    // emptied: the one preset can only have come from the file.
    QVERIFY(clientTools()->presets().importFrom(exported));
    QCOMPARE(reloaded.presets()->presets().size(), 1);
}

void tst_SendTools::importAppendsUnlessReplacing()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("more.json"));
    QString error;
    QVERIFY(WritePresets(path, {{QStringLiteral("新"), QStringLiteral("0C")}}, &error));
    PresetsModel *presets = serverTools()->store().presets();
    // Each preset as name=hex in list order, so one comparison covers names, bytes and order.
    const auto names = [presets] {
        QStringList all;
        for (const Preset &preset : presets->presets())
            all << preset.name + u'=' + preset.hex;
        return all;
    };
    presets->insertPreset(0, {QStringLiteral("甲"), QStringLiteral("0A")});
    presets->insertPreset(1, {QStringLiteral("乙"), QStringLiteral("0B")});

    // Imported while others are there: after them, in the file's order.
    QVERIFY(serverTools()->presets().importFrom(path));
    QCOMPARE(names(), (QStringList{QStringLiteral("甲=0A"), QStringLiteral("乙=0B"), QStringLiteral("新=0C")}));
    // The same file again, replacing this time: the two presets typed before go, and so does the
    // copy appended by the first import.
    QVERIFY(serverTools()->presets().importFrom(path, PresetsTool::Import::ReplaceAll));
    QCOMPARE(names(), QStringList{QStringLiteral("新=0C")});

    // Through the button, the user chooses; a box left unanswered changes nothing.
    FileDialogAnswer dialog(path);
    // The path is supplied by the dialog's answer above; this records the question that follows
    // and leaves it without a choice.
    MessageBoxCatcher catcher;
    child<QPushButton>(serverTools(), "BtnPresetsImport")->click();
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.at(0).text, QStringLiteral("已有 1 个预设：导入的预设追加在其后，还是替换全部？"));
    QCOMPARE(catcher.boxes.at(0).buttons, 3);
    QCOMPARE(names(), QStringList{QStringLiteral("新=0C")});
}

void tst_SendTools::damagedFileRefused()
{
    QTemporaryDir folder;
    const QString damaged = folder.filePath(QStringLiteral("damaged.json"));
    {
        // The inner block closes the file, so the cut-off text is on disk before it is imported.
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"presets\": [ {\"name\": ");
    }
    serverTools()->store().presets()->insertPreset(0, {QStringLiteral("保留"), QStringLiteral("01")});
    MessageBoxCatcher catcher;
    QVERIFY(!serverTools()->presets().importFrom(damaged));
    QVERIFY(!serverTools()->replies().importFrom(folder.filePath(QStringLiteral("missing.json"))));
    // Each refusal shows one box, and each box names its own file.
    QCOMPARE(catcher.boxes.size(), 2);
    QVERIFY(catcher.boxes.at(0).text.contains(damaged));
    QVERIFY(catcher.boxes.at(1).text.contains(QStringLiteral("missing.json")));
    QVERIFY2(catcher.boxes.at(1).text.contains(QStringLiteral("文件不存在")), qPrintable(catcher.boxes.at(1).text));
    // A failed import must leave the list as it was, not emptied and not half filled.
    QCOMPARE(serverTools()->store().presets()->presets().size(), 1);

    QVERIFY(!serverTools()->file().start(folder.filePath(QStringLiteral("none.bin"))));
    QCOMPARE(catcher.boxes.size(), 3);
    QVERIFY(catcher.boxes.at(2).text.contains(QStringLiteral("none.bin")));
}

void tst_SendTools::unreadableFileKept_data()
{
    // Picks which of the two files is spoilt; the test expects the other one to be saved as usual.
    QTest::addColumn<bool>("presetsFile");
    QTest::addColumn<Unreadable>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("damaged presets") << true << Unreadable::Damaged << QStringLiteral("文件已损坏");
    QTest::newRow("damaged rules") << false << Unreadable::Damaged << QStringLiteral("文件已损坏");
    QTest::newRow("rules a fifo") << false << Unreadable::Fifo << QStringLiteral("不是普通文件");
    QTest::newRow("presets a fifo") << true << Unreadable::Fifo << QStringLiteral("不是普通文件");
    QTest::newRow("rules /dev/zero") << false << Unreadable::Device << QStringLiteral("不是普通文件");
    QTest::newRow("presets oversize") << true << Unreadable::Oversize << QStringLiteral("超过 64 MiB");
}

// A file that cannot be read starts its list empty, is told once in the
// tools' line, and is written over by no change until the user agrees;
// the other list's file is kept as usual.
void tst_SendTools::unreadableFileKept()
{
    QFETCH(bool, presetsFile);
    QFETCH(Unreadable, kind);
    QFETCH(QString, why);
    // init has already opened a window. It is closed so that the next one starts with the spoilt
    // file in place.
    m_fixture.closeWindow();
    const QString path = presetsFile ? SendToolsStore::presetsPath() : SendToolsStore::rulesPath();
    const QString other = presetsFile ? SendToolsStore::rulesPath() : SendToolsStore::presetsPath();
    // The folder need not exist yet, as nothing has been saved in this test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString before = makeUnreadable(path, kind);
    QVERIFY(!before.isEmpty());

    QVERIFY(m_fixture.openWindow());
    SendToolsStore &store = serverTools()->store();
    QTRY_VERIFY(!store.loading());
    QVERIFY2(store.notice().contains(QDir::toNativeSeparators(path)), qPrintable(store.notice()));
    QVERIFY2(store.notice().contains(why), qPrintable(store.notice()));
    // The store is shared, so both panels carry the same notice, each in its own line.
    QCOMPARE(serverTools()->status(), store.notice());
    QCOMPARE(clientTools()->status(), store.notice());
    QVERIFY(store.presets()->presets().isEmpty() && store.rules()->rules().isEmpty());

    // Both lists changed; the box that asks is answered 取消.
    MessageBoxCatcher catcher;
    store.presets()->insertPreset(0, {QStringLiteral("心跳"), QStringLiteral("AA55")});
    ReplyRule rule;
    rule.pattern = QStringLiteral("PING");
    rule.replyHex = QStringLiteral("50");
    store.rules()->insertRule(0, rule);
    // The change to the healthy list is saved although the other list's file is blocked.
    QTRY_VERIFY(QFile::exists(other));
    QTRY_COMPARE(catcher.boxes.size(), 1);
    QVERIFY(catcher.boxes.at(0).text.contains(QDir::toNativeSeparators(path)));
    QTRY_VERIFY(serverTools()->status().startsWith(QStringLiteral("更改未保存")));
    // Asked once: later changes are not kept either, and ask nothing.
    store.presets()->insertPreset(0, {QStringLiteral("再一个"), QStringLiteral("01")});
    store.rules()->insertRule(0, rule);
    // A second box would come later, from the event loop, so it is given time to appear before the
    // count is compared.
    QTest::qWait(50);
    QCOMPARE(catcher.boxes.size(), 1);
    // Closing is the last chance for the store to write, so the file is compared after it.
    m_fixture.closeWindow();
    QCOMPARE(fileSummary(path), before);
    QString ignored;
    // The file must parse as well as exist; each list has its own reader.
    QVERIFY(presetsFile ? ReadRules(other, &ignored).has_value() : ReadPresets(other, &ignored).has_value());
    QFile::remove(path);
}

// Told that the file will be replaced, the user agrees: it is set aside,
// byte for byte, and the list is written in its place.
void tst_SendTools::damagedFileReplacedWhenChosen()
{
    m_fixture.closeWindow();
    const QString path = SendToolsStore::presetsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString aside = path + QStringLiteral(".damaged");
    // A file left from an earlier run would make the wait for it end at once.
    QFile::remove(aside);
    const QString before = makeUnreadable(path, Unreadable::Damaged);
    QVERIFY(m_fixture.openWindow());
    SendToolsStore &store = serverTools()->store();
    QVERIFY(store.notice().contains(QDir::toNativeSeparators(path)));

    // Declared before the timer, so it is destroyed after it and no tick can reach a list that is
    // gone.
    QStringList asked;
    QTimer answer;
    // A modal box holds up the code that caused it, so the answer comes from a timer, which still
    // ticks in the box's own event loop. Ticks without a visible box do nothing.
    connect(&answer, &QTimer::timeout, this, [&asked] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        asked.append(box->text());
        for (QAbstractButton *button : box->buttons())
            if (button->text() == QStringLiteral("替换"))
                button->click();
    });
    answer.start(5);
    store.presets()->insertPreset(0, {QStringLiteral("心跳"), QStringLiteral("AA55")});
    QTRY_VERIFY(QFile::exists(aside));
    QString ignored;
    // The old file is set aside before the new one is complete, so the test waits again until the
    // new one can be read.
    QTRY_VERIFY(ReadPresets(path, &ignored).has_value());
    QCOMPARE(asked.size(), 1);
    QCOMPARE(fileSummary(aside), before);
    QCOMPARE(ReadPresets(path, &ignored)->size(), 1);
    QVERIFY(serverTools()->status().contains(QDir::toNativeSeparators(aside)));
    // cleanup removes just the presets and rules files, so the one set aside has to go here.
    QFile::remove(aside);
}

void tst_SendTools::importRefusesWhatIsNoFile_data()
{
    QTest::addColumn<Unreadable>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("fifo") << Unreadable::Fifo << QStringLiteral("不是普通文件");
    QTest::newRow("/dev/zero") << Unreadable::Device << QStringLiteral("不是普通文件");
    QTest::newRow("oversize") << Unreadable::Oversize << QStringLiteral("超过 64 MiB");
}

// 导入… of a FIFO or a device returns at once with its reason, the lists as they were.
void tst_SendTools::importRefusesWhatIsNoFile()
{
    QFETCH(Unreadable, kind);
    QFETCH(QString, why);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("chosen.json"));
    QVERIFY(!makeUnreadable(path, kind).isEmpty());
    serverTools()->store().presets()->insertPreset(0, {QStringLiteral("保留"), QStringLiteral("01")});
    MessageBoxCatcher catcher;
    QVERIFY(!serverTools()->presets().importFrom(path));
    // Both importers are given the same path: the refusal depends on what the file is, not on
    // which list asks.
    QVERIFY(!serverTools()->replies().importFrom(path));
    QCOMPARE(catcher.boxes.size(), 2);
    for (const auto &box : catcher.boxes) {
        QVERIFY(box.text.contains(path));
        QVERIFY(box.text.contains(why));
    }
    QCOMPARE(serverTools()->store().presets()->presets().size(), 1);
}

// A large presets file is read off the GUI thread: the window answers
// meanwhile, and the list is there once it is read.
void tst_SendTools::largeFileReadWithoutBlocking()
{
    m_fixture.closeWindow();
    QList<Preset> many;
    // The hex text alone is 23 characters a preset, 920,000 in all, which should take the file
    // past ReadAtOnceBytes; the size is checked below.
    for (int k = 0; k < 40000; ++k)
        many.append({QStringLiteral("预设 %1").arg(k), QStringLiteral("01 02 03 04 05 06 07 08")});
    QString ignored;
    QVERIFY(WritePresets(SendToolsStore::presetsPath(), many, &ignored));
    QVERIFY(QFileInfo(SendToolsStore::presetsPath()).size() > SendToolsStore::ReadAtOnceBytes);
    QVERIFY(m_fixture.openWindow());
    SendToolsStore &store = serverTools()->store();
    QTRY_VERIFY(!store.loading());
    QCOMPARE(store.presets()->presets().size(), many.size());
    // The last name is compared as well as the count, so a list with a wrong tail would be
    // noticed.
    QCOMPARE(store.presets()->presets().last().name, many.last().name);
    QCOMPARE(store.notice(), QString());
}

// A preset of 10 MB shows as its beginning: the list shapes no more text
// than fits a cell, and the tab shows at once; the preset keeps every byte.
void tst_SendTools::longPresetShownBounded()
{
    m_fixture.closeWindow();
    QString hex;
    hex.reserve(10'000'000);
    // Sixteen digits at a time, 625,000 times: exactly ten million digits, an even number, so the
    // text makes whole bytes.
    while (hex.size() < 10'000'000)
        hex += QStringLiteral("0123456789ABCDEF");
    QString ignored;
    QVERIFY(WritePresets(SendToolsStore::presetsPath(), {{QStringLiteral("长的"), hex}}, &ignored));
    QVERIFY(m_fixture.openWindow());
    SendToolsStore &store = serverTools()->store();
    QTRY_VERIFY(!store.loading());
    QCOMPARE(store.presets()->presets().size(), 1);
    QCOMPARE(store.presets()->presets().at(0).hex, hex);

    auto *view = child<QAbstractItemView>(serverTools(), "PresetsView");
    const QModelIndex cell = view->model()->index(0, PresetsModel::Hex);
    // The shortening is the delegate's work, so the text is asked of it; the model still hands out
    // the full hex.
    auto *delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForIndex(cell));
    QVERIFY(delegate);
    const QString shown = delegate->displayText(cell.data(Qt::DisplayRole), QLocale());
    QVERIFY2(shown.size() <= 1000, qPrintable(QString::number(shown.size())));
    // The last character shown is left out, as it need not come from the hex; what stands before
    // it must be the true beginning.
    QVERIFY(hex.startsWith(shown.chopped(1)));

    // Started after the file is loaded, so it times the showing of the tab and not the reading.
    StallWatch watch;
    m_fixture.control<QTabWidget>("PageControl2")->setCurrentWidget(serverTools());
    child<QTabWidget>(serverTools(), "ToolsPages")->setCurrentWidget(&serverTools()->presets());
    QTRY_VERIFY(view->isVisible());
    // Leaves time for the view to be painted, where the cost of a long text would show.
    QTest::qWait(50);
    QVERIFY2(watch.longestMs() < kLongestStallMs, qPrintable(QString::number(watch.longestMs())));
}

// A full list of rules takes no more, and the tools' line says why.
void tst_SendTools::rulesBoundedWithReason()
{
    SendToolsPanel *tools = serverTools();
    ReplyRule rule;
    rule.pattern = QStringLiteral("PING");
    rule.replyHex = QStringLiteral("50");
    // The list is filled in one call with copies of one rule; equal rules are allowed, and the
    // limit itself is still accepted.
    QVERIFY(tools->store().rules()->setRules(QList<ReplyRule>(MaxReplyRules, rule)));
    child<QLineEdit>(tools, "RulePattern")->setText(QStringLiteral("MORE"));
    child<QLineEdit>(tools, "RuleReply")->setText(QStringLiteral("01"));
    child<QPushButton>(tools, "BtnRuleAdd")->click();
    QCOMPARE(tools->store().rules()->rowCount(), MaxReplyRules);
    QCOMPARE(tools->status(), QStringLiteral("规则未保存：最多 %1 条规则").arg(MaxReplyRules));
}

void tst_SendTools::largeFileArrivesWithBoundedMemory()
{
    constexpr qint64 size = 100 * 1000 * 1000;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large.bin"));
    QCryptographicHash expected(QCryptographicHash::Sha1);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Left uninitialized because the loop below writes every byte before the block is used.
        QByteArray block(1 << 20, Qt::Uninitialized);
        quint32 x = 12345;
        for (qint64 written = 0; written < size; written += block.size()) {
            // The last block is shorter: 95 blocks of 1,048,576 bytes make 99,614,720, and 385,280
            // remain.
            block.resize(int(std::min<qint64>(1 << 20, size - written)));
            for (char &byte : block) {
                // Unsigned arithmetic wraps, and the start value is fixed, so each run makes the
                // same file. The top byte is taken because the low bits of such a generator repeat
                // after a short while.
                x = x * 1664525u + 1013904223u;
                byte = char(x >> 24);
            }
            // Hashed while it is written, so the file need not be held or read back to know what
            // should arrive.
            expected.addData(block);
            QCOMPARE(file.write(block), qint64(block.size()));
        }
    }
    // Not logged: the test measures the send, not the capture.
    m_fixture.control<QCheckBox>("CbShowReceiveData")->setChecked(false);
    const quint16 port = listen();
    // Both ends live in this process, so a client that gathered the bytes would itself raise the
    // resident memory. The reader below takes them from the socket and gives a count and a hash.
    LoopbackClient client(port, LoopbackClient::Reading::WhenTaken);
    QVERIFY(client.connected);
    QTRY_COMPARE(server().ActiveConnections(), 1);
    DigestingReader reader(client.fd());

    // Taken once everything is set up and connected, so the difference shows what sending adds.
    const qint64 before = residentKb();
    qint64 highest = before;
    FileSendTool &tool = serverTools()->file();
    QVERIFY(tool.start(path));
    QDeadlineTimer deadline(50000);
    while (reader.count < size && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Sampled at every turn, because memory held during the sending could be given back before
        // the end.
        highest = std::max(highest, residentKb());
    }
    QCOMPARE(reader.count, size);
    QCOMPARE(reader.hash.result(), expected.result());
    // The last byte may arrive before the tool has noticed that it is finished.
    QTRY_VERIFY(!tool.sending());
    QCOMPARE(serverTools()->status(), QStringLiteral("文件已发送：%1 字节").arg(size));
    qInfo("VmRSS %lld kB before, %lld kB at most while sending", before, highest);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine (256 MB by default),
    // so resident memory says nothing about what the program still holds.
    QSKIP("resident memory is AddressSanitizer's own under it; the bytes arrived exact");
#endif
    // The figures are in kB, so the allowance is 32 MiB, about a third of the file.
    QVERIFY2(highest - before < 32 * 1024, "the file was held in memory");
}

// Every file the tools ask for is chosen in Qt's own dialog with the
// program's words, as the logs' saves and exports are.
void tst_SendTools::fileDialogsInChinese_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::newRow("file to send") << QStringLiteral("BtnFileBrowse") << QStringLiteral("选择要发送的文件");
    QTest::newRow("presets import") << QStringLiteral("BtnPresetsImport") << QStringLiteral("导入预设");
    QTest::newRow("presets export") << QStringLiteral("BtnPresetsExport") << QStringLiteral("导出预设");
    QTest::newRow("rules import") << QStringLiteral("BtnRulesImport") << QStringLiteral("导入规则");
    QTest::newRow("rules export") << QStringLiteral("BtnRulesExport") << QStringLiteral("导出规则");
}

void tst_SendTools::fileDialogsInChinese()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    // Both start false and are set while the dialog is open, so an inspection that did not run
    // fails the test.
    bool ownDialog = false;
    bool chineseColumns = false;
    FileDialogAnswer answer;
    answer.setInspect([&](QFileDialog &dialog) {
        ownDialog = dialog.testOption(QFileDialog::DontUseNativeDialog);
        // The columns are put into Chinese by a proxy model, so the type of the dialog's proxy
        // shows whether it is in place.
        chineseColumns = qobject_cast<const ChineseFileColumns *>(dialog.proxyModel()) != nullptr;
    });
    serverTools()->findChild<QPushButton *>(button)->click();
    QCOMPARE(answer.dialogs, 1);
    QCOMPARE(answer.title, title);
    QVERIFY(ownDialog);
    QVERIFY(chineseColumns);
}

// These tests show widgets and need a full QApplication, which this macro creates.
QTEST_MAIN(tst_SendTools)
#include "tst_sendtools.moc"
