/*
 * Drives a server window through its real widgets and checks it against socket clients running in
 * the same process. Each test opens a fresh window, starts listening on a port the system picks,
 * connects loopback clients and compares the log views, counter, status panel and buttons with the
 * bytes sent. Server and most clients share one thread, so a result that depends on the network
 * appears only while the event loop turns, which is why the waiting macros are used. Later tests
 * also reach into the capture, the send budget and the lingering close to force slow, full or
 * aborted states.
 */
#include "AcceptedClients.h"
#include "AnonymousMemory.h"
#include "Application.h"
#include "Capture.h"
#include "CaptureFolder.h"
#include "CapturedTraffic.h"
#include "CloseOnSignals.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "LingeringClose.h"
#include "LogGutter.h"
#include "LogView.h"
#include "LoopbackAddress.h"
#include "LoopbackClient.h"
#include "MessageBoxCatcher.h"
#include "MostSeen.h"
#include "OpenDescriptors.h"
#include "RtlConvert.h"
#include "SendBudget.h"
#include "ServerPage.h"
#include "ServerSocket.h"
#include "SocketLoop.h"
#include "SocketLoopSentinel.h"
#include "WindowFixture.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// These texts are spelled out here instead of being read from the page, so a change of wording
// there fails the tests that compare them.
const QString listenCaption = QStringLiteral("侦听");
const QString closeCaption = QStringLiteral("关闭");
const QString connectedFromLoopback = QStringLiteral("Connected 127.0.0.1");
const QString portMessage = QStringLiteral("请输入有效的端口号！");
const QString portCaption = QStringLiteral("出错提示");
const QString appTitle = QStringLiteral("KestrovaGPRS测试");
const QString diskFullLine = QStringLiteral("日志已停止记录：磁盘空间不足（清除日志后继续）");
// Matches the first of the two lines an error entry takes in the text log; the second is a single
// space. Group 1 is the time text and group 2 the decimal error number. The anchors make the match
// cover the whole line, so the log has to be split at line breaks before it is applied.
const QRegularExpression errorEntryHead(QStringLiteral("^Socket Error Info:Time=(.+);Code=(\\d+)$"));

using Client = LoopbackClient;

// Bytes of one stream that name their sender: every byte of stream k of n
// (n a power of two) is k modulo n. Pseudo-random otherwise, zero included,
// so a lost, doubled or moved piece shows.
QByteArray streamBytes(int k, int n, qsizetype size)
{
    // The buffer starts uninitialized because the loop below writes each byte; a size of 0 gives
    // an empty array.
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeding with k + 1 gives each stream its own sequence and keeps stream 0 from starting at
    // zero. The arithmetic is unsigned, so it wraps at 32 bits by definition, and the same
    // arguments give the same bytes on every run.
    quint32 x = 0x9E3779B9u * quint32(k + 1);
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte of x is taken and its low bits are replaced by k. With n = 4 and k = 2 the
        // mask clears two bits, so 0x57 becomes 0x54 and then 0x56, which is 2 modulo 4. With n =
        // 1 the mask clears nothing and k is 0, so the byte stays as it came. An n that is not a
        // power of two would leave bits behind that spoil the remainder.
        bytes[i] = char(((x >> 24) & ~quint32(n - 1)) | quint32(k));
    }
    return bytes;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the slot of the same name, and init() and cleanup() run around each row, so no row
// inherits a window or its logs from the one before. The plain private functions further down are
// helpers and are not run as tests.
class tst_ServerPage final : public QObject, private WindowFixture
{
    Q_OBJECT

    enum class Leaving {
        // The client named in the panel is the one that connected last, so these orders tell apart
        // a panel that follows the leaving client from one that waits for the last to go.
        NamedFirst,
        OtherFirst,
        Together
    };

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void plainUse();
    void pageFunctions();
    void checkBoxesReadAtEveryChunk();
    void echoOfLargeStreams_data();
    void echoOfLargeStreams();
    void sendToAll_data();
    void sendToAll();
    void badHexPairSendsNothing();
    void failedSendSparesTheOthers();
    void disconnectRule_data();
    void disconnectRule();
    void resetConnection_data();
    void resetConnection();
    void resetRightAfterConnecting();
    void connectAndResetFlood();
    void echoKeepsToTheBudget();
    void echoMemoryComesBack();
    void portText_data();
    void portText();
    void portInUse();
    void stopWithClientsConnected();
    void closingDeliversQueuedBytes_data();
    void closingDeliversQueuedBytes();
    void totalBeyond32Bits();
    void slowDiskHoldsReading();
    void fullDiskStopsLoggingOnce_data();
    void fullDiskStopsLoggingOnce();
    void stopShownUntilLoggingResumes();
    void clearWhileWriterBusy();
    void timeAndSourceOfChunks();
    void clientsOfBothFamilies();
    void sentBytesRecorded();
    void cleanupTestCase();

private:
    QLineEdit *edit(const char *name) const { return control<QLineEdit>(name); }
    EntryField *hexField() const { return control<EntryField>("EdtHEX"); }
    EntryField *countField() const { return control<EntryField>("EdtReceiveCount"); }
    QPushButton *button(const char *name) const { return control<QPushButton>(name); }
    // The text is read as a property by name, so this works without knowing the class of the view.
    // A widget without such a property would give an empty string.
    QString log(const char *name) const { return control<QWidget>(name)->property("plainText").toString(); }
    QString panel0() const { return control<QLabel>("StatusPanel0")->text(); }
    TServerSocket *server() const { return control<TServerSocket>("ServerSocket"); }
    // The views put a line break between chunks. fromHex skips characters that are not hex digits,
    // so the breaks vanish and "4142\n43" gives the three bytes ABC.
    Capture *capture() const { return control<Capture>("ServerCapture"); }
    // The hex log's lines put back together: every byte logged, in order.
    QByteArray loggedBytes() const { return QByteArray::fromHex(log("MemoHEX").toLatin1()); }
    // The click goes through Qt's mouse events as a user's would, so a disabled button does not
    // react. The slots connected to the button have run by the time this returns, which lets the
    // tests check the page's own state straight afterwards.
    void click(const char *name) const { QTest::mouseClick(button(name), Qt::LeftButton); }

    // Listens on a port the system picks; the port shown, or 0.
    quint16 startListening();
    // A client connected and accepted; nullptr on failure.
    std::unique_ptr<Client> connectClient(quint16 port, const char *from = "127.0.0.1");
    // count clients connected and accepted, in order; empty if any failed.
    std::vector<std::unique_ptr<Client>> connectClients(quint16 port, int count);
    // Waits until the page has taken nothing for a while; false if it
    // still takes after the time given.
    bool waitUntilNothingIsTaken(int timeoutMs);

    // Holds the message boxes of the running test row in boxes. A test that expects no error ends
    // by checking that the list is empty.
    std::unique_ptr<MessageBoxCatcher> m_catcher;
};

void tst_ServerPage::initTestCase()
{
    // This runs once, before the first init() opens a window, so the application-wide setup is in
    // place when the first widget is created.
    SetUpApplication();
    // Logs are captured under a cache folder of the tests\' own.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_ServerPage::init()
{
    // The catcher exists before the window, so a box raised while the window opens is caught too.
    // cleanup() goes the other way round and keeps the catcher until the window has closed.
    m_catcher = std::make_unique<MessageBoxCatcher>();
    QVERIFY(openWindow());
}

void tst_ServerPage::cleanup()
{
    closeWindow();
    m_catcher.reset();
}

quint16 tst_ServerPage::startListening()
{
    edit("EdtServerPort")->setText(QStringLiteral("0"));
    click("BtnListen");
    // Both signs are needed: the server may fail to open, or open while the button still offers to
    // listen. Returning 0 reports either one, since 0 is never the port of a listening socket.
    if (!server()->Active() || button("BtnListen")->text() != closeCaption)
        return 0;
    // toUShort gives 0 for text that is not a port number, so a field left empty or showing
    // something else fails the same way. The comparison below then ties the number shown to the
    // port the socket really has.
    const quint16 shown = edit("EdtServerPort")->text().toUShort();
    return shown == server()->LocalPort() ? shown : 0;
}

std::unique_ptr<Client> tst_ServerPage::connectClient(quint16 port, const char *from)
{
    return ::connectClient(*server(), port, from);
}

std::vector<std::unique_ptr<Client>> tst_ServerPage::connectClients(quint16 port, int count)
{
    return ::connectClients(*server(), port, count);
}

bool tst_ServerPage::waitUntilNothingIsTaken(int timeoutMs)
{
    QString before;
    QElapsedTimer still;
    still.start();
    // qWaitFor keeps turning the event loop between calls of the lambda, and without that the page
    // could take nothing at all. The timer measures how long the counter has stood still, while
    // timeoutMs limits the whole wait.
    return QTest::qWaitFor(
        [&] {
            const QString now = countField()->text();
            // A counter still at 0 restarts the timer as well, so the wait cannot succeed before
            // the first bytes have been counted. If the counter moves at 0 ms and at 500 ms and
            // then stops, the wait ends at about 1100 ms, 600 ms after the last change.
            if (now != before || now == QStringLiteral("0"))
                still.restart();
            before = now;
            return still.hasExpired(600);
        },
        timeoutMs);
}

void tst_ServerPage::plainUse()
{
    QCOMPARE(button("BtnListen")->text(), listenCaption);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    // Starting to listen sets the counter to "0"; before that it is not a number. The send button
    // needs a client, not just a listening server, so it is still disabled here.
    QCOMPARE(countField()->text(), QStringLiteral("0"));
    QVERIFY(!button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), QString());

    auto client = connectClient(port);
    QVERIFY(client);
    QVERIFY(button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), connectedFromLoopback);

    client->write("AB\r\n");
    QTRY_COMPARE(countField()->text(), QStringLiteral("4"));
    // The text view shows the pair CR LF as one line break, while the hex view keeps both bytes as
    // 0D0A.
    QCOMPARE(log("MemoASCII"), QStringLiteral("AB\n"));
    QCOMPARE(log("MemoHEX"), QStringLiteral("41420D0A"));

    // A zero byte is shown, and the rest of the chunk is kept.
    client->write(QByteArray("A\0B", 3));
    QTRY_COMPARE(countField()->text(), QStringLiteral("7"));
    // Of the two line breaks in a row, the first belongs to the data of the first chunk and the
    // second separates the chunks. The zero byte appears as the visible symbol U+2400. The counter
    // adds up over chunks: 4 + 3 = 7.
    QCOMPARE(log("MemoASCII"), QStringLiteral("AB\n\nA\u2400B"));
    QCOMPARE(log("MemoHEX"), QStringLiteral("41420D0A\n410042"));

    client->close();
    QTRY_COMPARE(server()->ActiveConnections(), 0);
    QVERIFY(!button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), QString());
    // The last client leaving clears the panel and disables sending, but the server goes on
    // listening, so the button still offers to stop.
    QCOMPARE(button("BtnListen")->text(), closeCaption);

    click("BtnListen");
    QVERIFY(!server()->Active());
    QCOMPARE(button("BtnListen")->text(), listenCaption);
    // Stopping sets the counter back to 0 but leaves both logs as they were; only the clear button
    // empties them.
    QCOMPARE(countField()->text(), QStringLiteral("0"));
    QCOMPARE(log("MemoASCII"), QStringLiteral("AB\n\nA\u2400B"));
    QCOMPARE(log("MemoHEX"), QStringLiteral("41420D0A\n410042"));
    QCOMPARE(client->received, QByteArray());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// What the command line does, through the page's own functions: the
// controls end as after typing and clicking, and echo answers.
void tst_ServerPage::pageFunctions()
{
    // The page is looked up by its type, because this test calls its functions directly instead of
    // going through the widgets.
    auto *page = window()->findChild<ServerPage *>();
    QVERIFY(page);
    page->setEcho(true);
    QVERIFY(control<QCheckBox>("CbReply")->isChecked());
    page->listen(0);
    QCOMPARE(button("BtnListen")->text(), closeCaption);
    const quint16 port = edit("EdtServerPort")->text().toUShort();
    QVERIFY(port != 0);
    QCOMPARE(port, server()->LocalPort());
    // Listening already: left as it is, where a click would stop it.
    page->listen(quint16(port + 1));
    QVERIFY(server()->Active());
    QCOMPARE(edit("EdtServerPort")->text(), QString::number(port));

    auto client = connectClient(port);
    QVERIFY(client);
    client->write("echo");
    QTRY_COMPARE(client->received, QByteArray("echo"));
}

void tst_ServerPage::checkBoxesReadAtEveryChunk()
{
    auto *show = control<QCheckBox>("CbShowReceiveData");
    auto *reply = control<QCheckBox>("CbReply");
    const quint16 port = startListening();
    QVERIFY(port != 0);
    auto client = connectClient(port);
    QVERIFY(client);

    // Each write is followed by a wait for its effect. Changing the boxes earlier could let the
    // new settings apply to a chunk sent under the old ones, since the page reads them when a
    // chunk arrives.
    client->write("one");
    QTRY_COMPARE(countField()->text(), QStringLiteral("3"));

    show->setChecked(false);
    reply->setChecked(true);
    client->write("two!");
    QTRY_COMPARE(client->received, QByteArray("two!"));
    // The chunk is counted although it is not shown: 3 + 4 = 7. Counting does not depend on either
    // check box.
    QCOMPARE(countField()->text(), QStringLiteral("7"));
    QCOMPARE(log("MemoASCII"), QStringLiteral("one"));
    QCOMPARE(log("MemoHEX"), QStringLiteral("6F6E65"));

    reply->setChecked(false);
    show->setChecked(true);
    client->write("3");
    QTRY_COMPARE(countField()->text(), QStringLiteral("8"));
    // The chunk taken while showing was off leaves no gap and no empty line: "3" follows "one"
    // directly.
    QCOMPARE(log("MemoASCII"), QStringLiteral("one\n3"));
    QCOMPARE(log("MemoHEX"), QStringLiteral("6F6E65\n33"));

    // Clearing touches neither the connection nor the status.
    click("BtnClearServerLog");
    QCOMPARE(log("MemoASCII"), QString());
    QCOMPARE(log("MemoHEX"), QString());
    QCOMPARE(countField()->text(), QStringLiteral("0"));
    QVERIFY(button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), connectedFromLoopback);
    QCOMPARE(server()->ActiveConnections(), 1);

    client->write("abc");
    QTRY_COMPARE(countField()->text(), QStringLiteral("3"));
    QCOMPARE(log("MemoASCII"), QStringLiteral("abc"));
    QCOMPARE(log("MemoHEX"), QStringLiteral("616263"));

    // Only the chunk sent while the echo was on came back.
    click("BtnListen");
    QTRY_COMPARE(client->closed, true);
    QCOMPARE(client->received, QByteArray("two!"));
}

void tst_ServerPage::echoOfLargeStreams_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("size");

    QTest::newRow("one client, logging off") << false << 1 << 8 * 1024 * 1024;
    QTest::newRow("one client, logging on") << true << 1 << 8 * 1024 * 1024;
    // The client counts are powers of two because streamBytes() needs that to mark each byte with
    // its sender. The rows with several clients are there to show that chunks of different
    // connections are not mixed up.
    QTest::newRow("four clients, logging off") << false << 4 << 3 * 1024 * 1024;
    QTest::newRow("four clients, logging on") << true << 4 << 3 * 1024 * 1024;
    QTest::newRow("sixteen clients, logging on") << true << 16 << 1024 * 1024;
}

void tst_ServerPage::echoOfLargeStreams()
{
    QFETCH(bool, logging);
    QFETCH(int, clients);
    QFETCH(int, size);

    control<QCheckBox>("CbShowReceiveData")->setChecked(logging);
    control<QCheckBox>("CbReply")->setChecked(true);
    const quint16 port = startListening();
    QVERIFY(port != 0);

    std::vector<std::unique_ptr<Client>> peers;
    std::vector<QByteArray> sent;
    for (int k = 0; k < clients; ++k) {
        peers.push_back(connectClient(port));
        QVERIFY(peers.back());
        sent.push_back(streamBytes(k, clients, size));
    }
    // Writing starts only when all clients are connected, so the streams compete for the page's
    // attention instead of following one another.
    for (int k = 0; k < clients; ++k)
        peers[k]->write(sent[k]);

    for (int k = 0; k < clients; ++k) {
        // Waiting for at least the full size, not exactly it, means that surplus bytes end the
        // wait and then fail the comparison, instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(peers[k]->received.size() >= size, 60000);
        QVERIFY(peers[k]->received == sent[k]);
    }
    // Widened before multiplying, so that larger rows would not overflow an int. Sixteen clients
    // with 1 MiB each give 16777216.
    const qint64 total = qint64(clients) * size;
    QCOMPARE(countField()->text(), QString::number(total));

    if (!logging) {
        QCOMPARE(log("MemoASCII"), QString());
        QCOMPARE(log("MemoHEX"), QString());
    } else {
        // Each hex line is one chunk of one client; put together per client
        // they give every stream once, in order.
        std::vector<QByteArray> logged(clients);
        const QStringList lines = log("MemoHEX").split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QByteArray chunk = QByteArray::fromHex(line.toLatin1());
            // fromHex silently skips characters it does not know. Encoding the bytes again and
            // comparing with the line proves that the line held nothing but pairs of upper-case
            // digits.
            QCOMPARE(line, QString::fromLatin1(chunk.toHex().toUpper()));
            QVERIFY(!chunk.isEmpty());
            // The first byte names the sender and the rest of the chunk must agree with it. With
            // 16 clients a byte 0x2E, which is 46, belongs to stream 14; a byte of any other
            // remainder in the same line would mean that two connections were merged into one
            // chunk.
            const int k = uchar(chunk[0]) % clients;
            const bool oneSender =
                std::all_of(chunk.begin(), chunk.end(), [&](char byte) { return uchar(byte) % clients == k; });
            QVERIFY(oneSender);
            // Chunks of different clients may alternate in the log in any order. Appending each
            // one to its own stream checks the order within a connection, which is the only one
            // that is fixed.
            logged[k] += chunk;
        }
        for (int k = 0; k < clients; ++k)
            QVERIFY(logged[k] == sent[k]);
        QVERIFY(!log("MemoASCII").isEmpty());
    }

    // Nothing more than the echo goes back.
    click("BtnListen");
    for (auto &peer : peers) {
        // Once the close has been seen nothing more can arrive, so the size compared next is
        // final.
        QTRY_COMPARE(peer->closed, true);
        QCOMPARE(peer->received.size(), qsizetype(size));
    }
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::sendToAll_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("two bytes") << "4142" << 1 << QByteArray("AB");
    QTest::newRow("lower case, zero byte") << "6a000d0A" << 1 << QByteArray("j\0\r\n", 4);
    // The digits are taken in pairs. "414" gives the pair 41 and a leftover 4, which is dropped
    // without an error, and "4" alone gives no pair and therefore no bytes.
    QTest::newRow("odd last digit ignored") << "414" << 1 << QByteArray("A");
    QTest::newRow("one digit") << "4" << 1 << QByteArray();
    QTest::newRow("empty") << "" << 1 << QByteArray();
    const QByteArray large = streamBytes(0, 1, 100000);
    QTest::newRow("100000 bytes") << QString::fromLatin1(large.toHex()) << 1 << large;
    // More than the system takes at once: the rest goes out later, in order.
    QTest::newRow("100000 bytes, 60 clicks") << QString::fromLatin1(large.toHex()) << 60 << large.repeated(60);
}

void tst_ServerPage::sendToAll()
{
    QFETCH(QString, hex);
    QFETCH(int, clicks);
    QFETCH(QByteArray, bytes);

    const quint16 port = startListening();
    QVERIFY(port != 0);
    const auto peers = connectClients(port, 3);
    QCOMPARE(peers.size(), size_t(3));

    hexField()->setText(hex);
    for (int i = 0; i < clicks; ++i)
        click("BtnServerSend");
    // For the rows that send nothing this wait is over at once, since 0 bytes have been received
    // from the start. Those rows are really decided after the close below, when no late byte can
    // come any more.
    for (auto &peer : peers)
        QTRY_COMPARE_WITH_TIMEOUT(peer->received.size(), bytes.size(), 60000);

    // Stopping closes every connection: what each client got by then is all
    // it ever gets.
    click("BtnListen");
    for (auto &peer : peers) {
        QTRY_COMPARE(peer->closed, true);
        QVERIFY(peer->received == bytes);
    }
    QCOMPARE(log("MemoASCII"), QString());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::badHexPairSendsNothing()
{
    const quint16 port = startListening();
    QVERIFY(port != 0);
    const auto peers = connectClients(port, 2);
    QCOMPARE(peers.size(), size_t(2));

    // The pairs are 41, 42, 4G and 43, so the error sits behind two good pairs. If the page sent
    // while converting, the clients would get AB before the error came up; the text has to be
    // converted completely first.
    hexField()->setText(QStringLiteral("41424G43"));
    click("BtnServerSend");
    QCOMPARE(m_catcher->boxes.size(), 1);
    QCOMPARE(m_catcher->boxes[0].text, QStringLiteral("'$4G' is not a valid integer value."));
    QCOMPARE(m_catcher->boxes[0].caption, appTitle);
    QCOMPARE(m_catcher->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(m_catcher->boxes[0].buttons, 1);

    // The page goes on working, and nothing of the good pairs went out.
    QVERIFY(server()->Active());
    QVERIFY(button("BtnServerSend")->isEnabled());
    click("BtnListen");
    // An empty receive buffer proves something only after the close, because until then bytes
    // might still be on their way.
    for (auto &peer : peers) {
        QTRY_COMPARE(peer->closed, true);
        QCOMPARE(peer->received, QByteArray());
    }
    QCOMPARE(log("MemoASCII"), QString());
}

void tst_ServerPage::failedSendSparesTheOthers()
{
    const quint16 port = startListening();
    QVERIFY(port != 0);
    const auto peers = connectClients(port, 3);
    QCOMPARE(peers.size(), size_t(3));

    // The reset is not yet seen by the server when the send goes out to it.
    peers[1]->reset();
    hexField()->setText(QStringLiteral("4142"));
    click("BtnServerSend");
    // The log is read without waiting: the failed send reports its error during the click itself.
    // One entry makes two lines, and only the form of the first is checked here, not which error
    // number the system gave.
    const QStringList lines = log("MemoASCII").split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(errorEntryHead.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral(" "));

    QTRY_COMPARE(server()->ActiveConnections(), 2);
    QTRY_COMPARE(peers[0]->received, QByteArray("AB"));
    QTRY_COMPARE(peers[2]->received, QByteArray("AB"));
    QVERIFY(button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), connectedFromLoopback);
    QCOMPARE(log("MemoHEX"), QString());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::disconnectRule_data()
{
    // The enum is passed as an int, so the column needs no metatype registered for Leaving.
    QTest::addColumn<int>("order");

    QTest::newRow("the client named leaves first") << int(Leaving::NamedFirst);
    QTest::newRow("the other client leaves first") << int(Leaving::OtherFirst);
    QTest::newRow("both leave on one turn of the loop") << int(Leaving::Together);
}

void tst_ServerPage::disconnectRule()
{
    QFETCH(int, order);

    const quint16 port = startListening();
    QVERIFY(port != 0);
    auto first = connectClient(port);
    QVERIFY(first);
    QCOMPARE(panel0(), connectedFromLoopback);
    // Another loopback address tells the two clients apart in the panel.
    auto second = connectClient(port, "127.0.0.2");
    QVERIFY(second);
    const QString namingSecond = QStringLiteral("Connected 127.0.0.2");
    QCOMPARE(panel0(), namingSecond);

    // Sorting the clients once here lets the rest of the test read the same for each row. In the
    // row NamedFirst the second client leaves first, since it is the one the panel names; in the
    // other two rows the first client does.
    Client &leavesFirst = order == int(Leaving::NamedFirst) ? *second : *first;
    Client &leavesLast = order == int(Leaving::NamedFirst) ? *first : *second;

    leavesFirst.close();
    // For Together there is no wait here, so both closes are made before the test lets the loop
    // turn again. The state in between, with one connection left, could not be observed reliably.
    if (order != int(Leaving::Together)) {
        QTRY_COMPARE(server()->ActiveConnections(), 1);
        QVERIFY(button("BtnServerSend")->isEnabled());
        // The panel still names the second client even when that is the one which left. It is not
        // rewritten for the client that remains, and it is cleared only when the last connection
        // has gone.
        QCOMPARE(panel0(), namingSecond);
    }

    leavesLast.close();
    QTRY_COMPARE(server()->ActiveConnections(), 0);
    QVERIFY(!button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), QString());
    QVERIFY(server()->Active());
    QCOMPARE(log("MemoASCII"), QString());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::resetConnection_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("otherClientStays");

    // Error entries are written whether received data is shown or not.
    QTest::newRow("only client, logging off") << false << QByteArray() << false;
    QTest::newRow("data just before, another client stays") << true << QByteArray("xyz") << true;
}

void tst_ServerPage::resetConnection()
{
    QFETCH(bool, logging);
    QFETCH(QByteArray, data);
    QFETCH(bool, otherClientStays);

    control<QCheckBox>("CbShowReceiveData")->setChecked(logging);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    std::unique_ptr<Client> stays;
    if (otherClientStays) {
        stays = connectClient(port);
        QVERIFY(stays);
    }
    auto client = connectClient(port, "127.0.0.2");
    QVERIFY(client);
    const QString naming = QStringLiteral("Connected 127.0.0.2");
    QCOMPARE(panel0(), naming);

    // What the text log holds when the disconnect event comes.
    QStringList logAtDisconnect;
    // The lambda stores a snapshot of the log for each disconnect event. Looking at the log after
    // the test has waited could not show whether the entry or the event came first.
    connect(server(), &TServerSocket::ClientDisconnect, this, [&] { logAtDisconnect.append(log("MemoASCII")); });

    const QDateTime before = QDateTime::currentDateTime();
    client->write(data);
    client->reset();
    QTRY_COMPARE(server()->ActiveConnections(), otherClientStays ? 1 : 0);
    const QDateTime after = QDateTime::currentDateTime();

    // The bytes that came before the reset count, then the entry follows.
    QStringList lines = log("MemoASCII").split(QLatin1Char('\n'));
    // Only the row with logging on has a data line in front. Taking it off leaves the same two
    // lines of the entry for both rows.
    if (logging && !data.isEmpty())
        QCOMPARE(lines.takeFirst(), QString::fromLatin1(data));
    QCOMPARE(lines.size(), 2);
    const QRegularExpressionMatch head = errorEntryHead.match(lines[0]);
    QVERIFY2(head.hasMatch(), qPrintable(lines[0]));
    QCOMPARE(head.captured(2).toInt(), ECONNRESET);
    bool timeFits = false;
    // The entry was written at some moment between before and after, so the text of each second in
    // that span is tried, with one second of slack at either end. From 10:00:05 to 10:00:06
    // exactly, the candidates are 10:00:04, :05, :06 and :07. Comparing formatted texts avoids
    // having to parse the entry's time.
    for (QDateTime t = before.addSecs(-1); t <= after.addSecs(1) && !timeFits; t = t.addSecs(1))
        timeFits = head.captured(1) == SocketErrorTimeText(t);
    QVERIFY2(timeFits, qPrintable(head.captured(1)));
    QCOMPARE(lines[1], QStringLiteral(" "));
    QCOMPARE(log("MemoHEX"), logging ? QString::fromLatin1(data.toHex().toUpper()) : QString());
    // The counter takes the three bytes that came before the reset, or stays at 0 in the row
    // without data.
    QCOMPARE(countField()->text(), QString::number(data.size()));

    // The entry comes first, then the disconnect event with its rule.
    QCOMPARE(logAtDisconnect, QStringList{log("MemoASCII")});
    QCOMPARE(button("BtnServerSend")->isEnabled(), otherClientStays);
    QCOMPARE(panel0(), otherClientStays ? naming : QString());
    QCOMPARE(button("BtnListen")->text(), closeCaption);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::resetRightAfterConnecting()
{
    const quint16 port = startListening();
    QVERIFY(port != 0);
    // What the page hears, in order, and the numbers the list shows.
    QStringList events;
    QStringList numbers;
    // The three signals write into one list, so their order relative to each other is kept, which
    // separate counters would lose. The accept number tells which client an event belongs to.
    connect(server(), &TServerSocket::ClientConnect, this,
            [&](TCustomWinSocket *socket) { events.append(QStringLiteral("connect %1").arg(socket->AcceptNumber())); });
    connect(server(), &TServerSocket::ClientError, this, [&](TCustomWinSocket *socket, const SocketError &) {
        events.append(QStringLiteral("error %1").arg(socket ? socket->AcceptNumber() : 0));
    });
    connect(server(), &TServerSocket::ClientDisconnect, this, [&](TCustomWinSocket *socket) {
        events.append(QStringLiteral("disconnect %1").arg(socket->AcceptNumber()));
    });
    auto *list = control<QAbstractItemView>("ConnectionsView")->model();
    connect(list, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            numbers.append(list->index(row, 0).data().toString());
    });

    // Each client is reset before the loop turns: the system has accepted
    // it, and the server takes it already reset.
    constexpr int clients = 5;
    const sockaddr_in remote = loopback(port);
    // Lingering switched on with a time of 0 makes close() drop the connection with a reset
    // instead of an orderly end. Without it the server would see a normal disconnect and no error.
    const linger hard{1, 0};
    QStringList expected;
    for (int k = 1; k <= clients; ++k) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        // The kernel completes the handshake for a listening socket by itself, so this blocking
        // connect returns although the server runs on the same thread and has not called accept
        // yet.
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&remote), sizeof remote), 0);
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
        expected << QStringLiteral("connect %1").arg(k) << QStringLiteral("error %1").arg(k)
                 << QStringLiteral("disconnect %1").arg(k);
        // The loop turns here for the first time since the client connected. The whole list is
        // compared, so a missing, repeated or misplaced event of an earlier client fails as well.
        QTRY_COMPARE(events, expected);
    }

    // Each has its entry with the system's code, and its number in the list.
    const QStringList lines = log("MemoASCII").split(QLatin1Char('\n'));
    // Five entries with two lines each make ten lines, and the head of entry k is at index 2k.
    QCOMPARE(lines.size(), 2 * clients);
    for (int k = 0; k < clients; ++k) {
        const QRegularExpressionMatch head = errorEntryHead.match(lines[2 * k]);
        QVERIFY2(head.hasMatch(), qPrintable(lines[2 * k]));
        QCOMPARE(head.captured(2).toInt(), ECONNRESET);
    }
    QCOMPARE(numbers, (QStringList{"1", "2", "3", "4", "5"}));

    // The disconnect rule ran for each; the next client is the sixth.
    QTRY_COMPARE(server()->ActiveConnections(), 0);
    QVERIFY(!button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), QString());
    auto next = connectClient(port);
    QVERIFY(next);
    // The numbers go on rising after clients have left: those reset at once used up 1 to 5, so the
    // next one is not given 1 again.
    QCOMPARE(numbers.last(), QStringLiteral("6"));
    QCOMPARE(panel0(), connectedFromLoopback);
    QVERIFY(button("BtnServerSend")->isEnabled());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::connectAndResetFlood()
{
    const quint16 port = startListening();
    QVERIFY(port != 0);
    // Counted while the server is already listening, so its own socket is part of both this figure
    // and the one compared at the end.
    const int socketsBefore = openSockets();
    int connects = 0;
    int disconnects = 0;
    connect(server(), &TServerSocket::ClientConnect, this, [&] { ++connects; });
    connect(server(), &TServerSocket::ClientDisconnect, this, [&] { ++disconnects; });

    // Clients that connect and reset at once. The loop turns between some
    // of them, so some are reset before they are accepted, others after.
    constexpr int cycles = 10000;
    const sockaddr_in remote = loopback(port);
    const linger hard{1, 0};
    for (int k = 0; k < cycles; ++k) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&remote), sizeof remote), 0);
        // Turning the loop before the reset gives the server a chance to accept the client while
        // it is still connected. The turn further down comes after the reset. Together they
        // produce both orders and keep the queue of waiting connections from filling up.
        if (k % 3 == 0)
            QCoreApplication::processEvents();
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
        if (k % 16 == 0)
            QCoreApplication::processEvents();
    }

    // The sentinel comes after every one of them.
    auto sentinel = std::make_unique<Client>(port, Client::Reading::AsTheLoopTurns, "127.0.0.3");
    QVERIFY(sentinel->connected);
    // Connections are accepted in the order they were made, so once the panel names the sentinel's
    // own address the others have been accepted. The wait for a single active connection then lets
    // their resets be handled.
    QTRY_COMPARE(panel0(), QStringLiteral("Connected 127.0.0.3"));
    QTRY_COMPARE(server()->ActiveConnections(), 1);
    QCOMPARE(m_catcher->boxes.size(), 0);
    // Each client was reset, before or after it was accepted: one entry,
    // then its disconnect.
    QCOMPARE(connects, cycles + 1);
    QCOMPARE(disconnects, cycles);
    QCOMPARE(log("MemoASCII").count(QStringLiteral("Socket Error Info:")), qsizetype(disconnects));

    sentinel.reset();
    QTRY_COMPARE(server()->ActiveConnections(), 0);
    // A descriptor left open for even one of the ten thousand clients would keep this number above
    // its starting value.
    QTRY_COMPARE(openSockets(), socketsBefore);
    QVERIFY(server()->Active());
}

void tst_ServerPage::echoKeepsToTheBudget()
{
    control<QCheckBox>("CbShowReceiveData")->setChecked(false);
    control<QCheckBox>("CbReply")->setChecked(true);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    // A budget small enough to pass with a few peers.
    const std::shared_ptr<SocketLoop> loop = SocketLoop::forThisThread();
    SendBudget &budget = loop->sendBudget();
    constexpr qint64 limit = 8 * 1024 * 1024;
    budget.setLimit(limit);
    // A failing QVERIFY returns from the function at once. The guard puts the normal limit back on
    // that path too, so the small one does not reach later tests on this thread.
    const auto restore = qScopeGuard([&budget] { budget.setLimit(SendBudget::DefaultLimit); });
    MostSeen mostQueued([&budget] { return budget.queued(); });

    // Peers that send and do not read.
    constexpr int clients = 24;
    constexpr int size = 12 * 1024 * 1024;
    std::vector<std::unique_ptr<Client>> peers;
    std::vector<QByteArray> sent;
    for (int k = 0; k < clients; ++k) {
        peers.push_back(std::make_unique<Client>(port, Client::Reading::WhenTaken));
        QVERIFY(peers.back()->connected);
        // 24 clients are not a power of two, so the streams are made as if there were 32. The
        // marks 0 to 23 still fit and stay distinct.
        sent.push_back(streamBytes(k, 32, size));
    }
    // These clients are created directly because they need the reading mode WhenTaken, so the test
    // itself has to wait until the server has accepted them.
    QTRY_COMPARE(server()->ActiveConnections(), clients);
    for (int k = 0; k < clients; ++k)
        peers[k]->write(sent[k]);
    // The clients offer 24 times 12 MiB, which is 288 MiB, and read nothing. Standing still
    // therefore means that the page has stopped taking bytes because its echo cannot leave.
    QVERIFY(waitUntilNothingIsTaken(60000));

    // The read that spent the budget may have taken a whole receive buffer,
    // and each connection a small chunk more after it; without the budget
    // each would hold its own mark.
    const qint64 bound = limit + 8 * 1024 * 1024 + clients * TCustomWinSocket::SpentBudgetReceive;
    QVERIFY2(mostQueued.most() <= bound, qPrintable(QStringLiteral("%1 queued").arg(mostQueued.most())));
    // Makes sure the limit was really reached. If the page had stopped for another reason, the
    // bound above would hold without showing anything about the budget.
    QVERIFY(budget.spent());

    // Once the peers read, every byte comes back, in order.
    const auto allBack = [&] {
        bool all = true;
        for (auto &peer : peers) {
            // take() is called for each peer before its size is looked at, so one unfinished peer
            // does not keep the others from reading. Bytes they left unread would go on filling
            // the shared budget.
            peer->take();
            all = all && peer->received.size() >= size;
        }
        return all;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allBack(), 60000);
    for (int k = 0; k < clients; ++k)
        QVERIFY(peers[k]->received == sent[k]);
    QCOMPARE(countField()->text(), QString::number(qint64(clients) * size));
    QTRY_COMPARE(budget.queued(), qint64(0));
    // The peak is checked a second time because the page takes in the rest of the 288 MiB while
    // the peers read.
    QVERIFY(mostQueued.most() <= bound);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::echoMemoryComesBack()
{
    control<QCheckBox>("CbShowReceiveData")->setChecked(false);
    control<QCheckBox>("CbReply")->setChecked(true);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    // Measured after listening has started, so what the window and the server need anyway is not
    // counted as echo.
    const qint64 before = anonymousMemory();
    QVERIFY(before > 0);

    // Peers that send and do not read, until the page holds their echo.
    constexpr int clients = 60;
    constexpr int size = 16 * 1024 * 1024;
    const QByteArray bytes = streamBytes(0, 1, size);
    std::vector<std::unique_ptr<Client>> peers;
    for (int k = 0; k < clients; ++k) {
        peers.push_back(std::make_unique<Client>(port, Client::Reading::WhenTaken));
        QVERIFY(peers.back()->connected);
    }
    QTRY_COMPARE(server()->ActiveConnections(), clients);
    for (auto &peer : peers)
        peer->write(bytes);
    QVERIFY(waitUntilNothingIsTaken(60000));
    constexpr qint64 mib = 1024 * 1024;
    const qint64 held = anonymousMemory();
    // This is the condition that gives the final check its meaning. If the page had held less than
    // 100 MiB in the first place, the later comparison would succeed even if no memory were ever
    // given back.
    QVERIFY2(held - before > 150 * mib, qPrintable(QStringLiteral("%1 MiB held").arg((held - before) / mib)));

    // Once they have gone, the memory goes back to the system.
    for (auto &peer : peers)
        peer->reset();
    QTRY_COMPARE(server()->ActiveConnections(), 0);
    // The array bytes was made after the first measurement and still exists, so its 16 MiB fall
    // within the 100 MiB allowed. The wait is there because the memory may be returned some time
    // after the last disconnect.
    QTRY_VERIFY2_WITH_TIMEOUT(anonymousMemory() - before < 100 * mib,
                              qPrintable(QStringLiteral("%1 MiB still held").arg((anonymousMemory() - before) / mib)),
                              5000);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::portText_data()
{
    // The syntax is tested in tst_porttext; here one text of each outcome
    // goes through the page.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");

    QTest::newRow("0") << "0" << true << 0;
    QTest::newRow("letters") << "abc" << false << 0;
}

void tst_ServerPage::portText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, port);

    edit("EdtServerPort")->setText(text);
    click("BtnListen");

    if (!valid) {
        QCOMPARE(m_catcher->boxes.size(), 1);
        QCOMPARE(m_catcher->boxes[0].text, portMessage);
        QCOMPARE(m_catcher->boxes[0].caption, portCaption);
        QCOMPARE(m_catcher->boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(m_catcher->boxes[0].buttons, 1);
        // A text that is not a port stops the page before it touches the server: Port() is still
        // 0, and the counter is still empty instead of "0". The text stays in the field so that
        // the user can correct it.
        QVERIFY(!server()->Active());
        QCOMPARE(server()->Port(), 0);
        QCOMPARE(button("BtnListen")->text(), listenCaption);
        QCOMPARE(countField()->text(), QString());
        QCOMPARE(edit("EdtServerPort")->text(), text);
        return;
    }

    // Port 0: the system picks the port, and the field shows which.
    QCOMPARE(server()->Port(), port);
    QVERIFY(server()->Active());
    const QString shown = edit("EdtServerPort")->text();
    QCOMPARE(shown, QString::number(server()->LocalPort()));
    QVERIFY(shown != QStringLiteral("0"));
    // The client is a temporary and is gone at the end of this statement. The panel still names it
    // on the next line because the loop has not turned since, so the server has not yet noticed
    // that it left.
    QVERIFY(connectClient(shown.toUShort()));
    QCOMPARE(panel0(), connectedFromLoopback);
    QCOMPARE(m_catcher->boxes.size(), 0);
    QCOMPARE(button("BtnListen")->text(), closeCaption);
    QCOMPARE(countField()->text(), QStringLiteral("0"));

    click("BtnListen");
    QVERIFY(!server()->Active());
    QCOMPARE(button("BtnListen")->text(), listenCaption);
}

void tst_ServerPage::portInUse()
{
    // Another listener holds a port.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    QVERIFY(::bind(other, reinterpret_cast<sockaddr *>(&address), length) == 0);
    // Being bound alone might not be enough: on Linux a second socket may share a port when both
    // allow address reuse, but not while one of them is listening.
    QVERIFY(::listen(other, 1) == 0);
    // The bind asked for port 0, so only now can the test learn which port was given. It comes in
    // network byte order, hence ntohs below.
    QVERIFY(::getsockname(other, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const QString taken = QString::number(ntohs(address.sin_port));
    const auto closeOther = qScopeGuard([other] { ::close(other); });

    // A text the page would never write itself. If it is still there after the failed attempt, the
    // counter was not reset, so the reset belongs to a successful start only.
    countField()->setText(QStringLiteral("typed"));
    edit("EdtServerPort")->setText(taken);
    click("BtnListen");

    QCOMPARE(m_catcher->boxes.size(), 1);
    // The closing quote sorts before ".", so the report adds no full stop.
    const QRegularExpression bindFailed(QStringLiteral("^Windows socket error: .+ \\((\\d+)\\), on API 'bind'$"));
    const QRegularExpressionMatch match = bindFailed.match(m_catcher->boxes[0].text);
    QVERIFY2(match.hasMatch(), qPrintable(m_catcher->boxes[0].text));
    QCOMPARE(match.captured(1).toInt(), EADDRINUSE);
    QCOMPARE(m_catcher->boxes[0].caption, appTitle);
    QCOMPARE(m_catcher->boxes[0].icon, QMessageBox::Critical);
    QVERIFY(!server()->Active());
    QCOMPARE(button("BtnListen")->text(), listenCaption);
    QCOMPARE(countField()->text(), QStringLiteral("typed"));
    // The port was already handed to the server when the bind failed, so it is kept, unlike after
    // a text that is not a port at all. A second attempt has to replace it.
    QCOMPARE(server()->Port(), taken.toInt());

    // Another port, another try.
    const quint16 port = startListening();
    QVERIFY(port != 0);
    QCOMPARE(countField()->text(), QStringLiteral("0"));
    QCOMPARE(m_catcher->boxes.size(), 1);
}

void tst_ServerPage::stopWithClientsConnected()
{
    const quint16 port = startListening();
    QVERIFY(port != 0);
    const auto peers = connectClients(port, 3);
    QCOMPARE(peers.size(), size_t(3));
    peers[1]->write("hi");
    QTRY_COMPARE(countField()->text(), QStringLiteral("2"));

    click("BtnListen");
    // The page is checked without waiting, because stopping drops the connections during the
    // click. Only the clients need a turn of the loop to notice that theirs have ended.
    QVERIFY(!server()->Active());
    QCOMPARE(server()->ActiveConnections(), 0);
    QCOMPARE(button("BtnListen")->text(), listenCaption);
    QVERIFY(!button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), QString());
    QCOMPARE(countField()->text(), QStringLiteral("0"));
    for (auto &peer : peers)
        QTRY_COMPARE(peer->closed, true);
    QCOMPARE(log("MemoASCII"), QStringLiteral("hi"));
    QCOMPARE(log("MemoHEX"), QStringLiteral("6869"));

    // Started again, the old clients are gone.
    QVERIFY(startListening() != 0);
    QCOMPARE(server()->ActiveConnections(), 0);
    QVERIFY(!button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), QString());
    QCOMPARE(log("MemoASCII"), QStringLiteral("hi"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::closingDeliversQueuedBytes_data()
{
    QTest::addColumn<int>("signal"); // 0: the close button
    QTest::addColumn<bool>("endAtOnce");

    QTest::newRow("close button") << 0 << false;
    QTest::newRow("SIGTERM") << SIGTERM << false;
    QTest::newRow("SIGINT") << SIGINT << false;
    QTest::newRow("SIGHUP") << SIGHUP << false;
    QTest::newRow("ended at once") << 0 << true;
}

void tst_ServerPage::closingDeliversQueuedBytes()
{
    QFETCH(int, signal);
    QFETCH(bool, endAtOnce);

    // Has to exist before the signal is raised: the default action of these three signals is to
    // end the process, and the test run with it.
    CloseOnSignals closeOnSignals(window());
    const quint16 port = startListening();
    QVERIFY(port != 0);
    // A plain blocking socket that reads nothing until told to. With a client that reads as the
    // loop turns, the queue could empty before the window closes.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto closePeer = qScopeGuard([peer] { ::close(peer); });
    const sockaddr_in remote = loopback(port);
    QCOMPARE(::connect(peer, reinterpret_cast<const sockaddr *>(&remote), sizeof remote), 0);
    QTRY_COMPARE(server()->ActiveConnections(), 1);

    // Far more than the system holds: most of it is queued when the window closes.
    const QByteArray block = streamBytes(0, 1, 32 * 1024 * 1024);
    // The send accepts the whole 32 MiB at once and reports it as sent, although only a part has
    // gone to the system. The next line confirms that a rest is really queued, without which the
    // test would prove nothing.
    QCOMPARE(server()->Connections(0)->SendBytes(block), qint64(block.size()));
    QVERIFY(server()->Connections(0)->BytesQueued() > 0);
    if (signal == 0)
        window()->close();
    else
        ::raise(signal);
    QTRY_VERIFY(!window()->isVisible());
    QVERIFY(!server()->Active());
    // The server is already inactive here, yet one connection is still pending: the unsent rest
    // has outlived both the server's stop and the window's closing.
    QCOMPARE(LingeringClose::pending(), 1);

    // The peer reads everything until the stream ends, and tells how.
    QByteArray received;
    // Starts at -1 to stand apart from both outcomes: 0 for an orderly end of the stream and a
    // positive errno for a broken one.
    int endError = -1;
    const auto readAll = [&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                endError = n == 0 ? 0 : errno;
                return;
            }
        }
    };
    if (endAtOnce) {
        // Aborting comes first and reading second, on the same thread, as there is no sender left
        // to wait for. The reset tells the peer that its data is incomplete, which an orderly end
        // would hide.
        LingeringClose::abortAll();
        readAll();
        QCOMPARE(endError, ECONNRESET);
        QVERIFY(received.size() < block.size());
    } else {
        // Reading and draining must go on side by side: the socket accepts more only as the peer
        // empties it, so on one thread each would wait for the other.
        std::thread reader(readAll);
        LingeringClose::drainAll();
        // The results are looked at only after the join, since until then the reader thread is
        // still writing to received and endError.
        reader.join();
        QCOMPARE(endError, 0);
        QVERIFY(received == block);
    }
    QCOMPARE(LingeringClose::pending(), 0);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::totalBeyond32Bits()
{
    // Logging is off so that two gigabytes do not go through the capture; this test is about the
    // counter alone.
    control<QCheckBox>("CbShowReceiveData")->setChecked(false);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    auto client = connectClient(port);
    QVERIFY(client);

    const QByteArray block(1024 * 1024, 'z');
    // 2049 times 1048576 is 2148532224, which is 1048576 more than 2^31. A signed 32-bit total
    // would have wrapped round and shown -2146435072.
    const int blocks = 2049; // just over 2^31 bytes
    client->write(block, blocks);
    const QString total = QString::number(qint64(blocks) * block.size());
    QTRY_COMPARE_WITH_TIMEOUT(countField()->text(), total, 60000);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::slowDiskHoldsReading()
{
    // A disk slower than the link: the page stops reading until the writer
    // has caught up, and loses nothing meanwhile.
    capture()->setWaterMarks(256 * 1024, 64 * 1024);
    capture()->setWriteDelay(std::chrono::milliseconds(20));
    control<QCheckBox>("CbReply")->setChecked(true);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    auto client = connectClient(port);
    QVERIFY(client);

    bool paused = false;
    QTimer watch;
    // Reading is paused only for moments and goes on by itself, so looking once could miss it. The
    // timer looks about every millisecond while the loop turns, and the flag stays set once a
    // pause has been seen.
    connect(&watch, &QTimer::timeout, this, [&] { paused = paused || server()->ReadingPaused(); });
    watch.start(1);
    const QByteArray data = streamBytes(0, 1, 4 * 1024 * 1024);
    client->write(data);
    QTRY_VERIFY_WITH_TIMEOUT(client->received.size() >= data.size(), 60000);
    QVERIFY(client->received == data);
    QCOMPARE(countField()->text(), QString::number(data.size()));
    QVERIFY(paused);
    QTRY_VERIFY(!server()->ReadingPaused());
    // The view is compared with the bytes received alone. The echo is in the capture too, but the
    // views leave out sent bytes.
    QVERIFY(loggedBytes() == data);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::fullDiskStopsLoggingOnce_data()
{
    QTest::addColumn<bool>("failWrites");

    QTest::newRow("write fails") << true;
    QTest::newRow("free space floor") << false;
}

void tst_ServerPage::fullDiskStopsLoggingOnce()
{
    QFETCH(bool, failWrites);

    // Both rows must lead to the same behaviour: in one the write itself reports ENOSPC, in the
    // other the free space required is 2^62 bytes, more than a disk has.
    if (failWrites)
        capture()->setWriteFailure(ENOSPC);
    else
        capture()->setFreeSpaceFloor(qint64(1) << 62);
    control<QCheckBox>("CbReply")->setChecked(true);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    auto client = connectClient(port);
    QVERIFY(client);

    client->write("first");
    // Logging stops once the writer has met the error, which happens after the chunk was received.
    // Waiting for the line makes sure that the next chunks arrive when logging is already off.
    QTRY_VERIFY(log("MemoASCII").contains(diskFullLine));
    // Counting and echo go on; logging does not, and says so once.
    for (const char *more : {"second", "third", "sentinel"})
        client->write(more);
    QTRY_COMPARE(client->received, QByteArray("firstsecondthirdsentinel"));
    // The lengths 5 + 6 + 5 + 8 make 24, so the chunks that were not logged are counted all the
    // same.
    QCOMPARE(countField()->text(), QStringLiteral("24"));
    // The first chunk is shown although it could not be stored, and the stop line follows it once.
    // The hex view holds the chunk alone, as the notice is text and not received data.
    QCOMPARE(log("MemoASCII"), QStringLiteral("first\n") + diskFullLine);
    QCOMPARE(log("MemoHEX"), QStringLiteral("6669727374"));
    QCOMPARE(panel0(), diskFullLine);

    // Clear frees the space, and logging starts again.
    capture()->setWriteFailure(0);
    capture()->setFreeSpaceFloor(0);
    click("BtnClearServerLog");
    QCOMPARE(log("MemoASCII"), QString());
    client->write("again");
    QTRY_COMPARE(countField()->text(), QStringLiteral("5"));
    QCOMPARE(log("MemoASCII"), QStringLiteral("again"));
    // Received, and echoed.
    QTRY_COMPARE(capture()->writtenBytes(), qint64(10));
    QCOMPARE(log("MemoASCII"), QStringLiteral("again"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::stopShownUntilLoggingResumes()
{
    capture()->setWriteFailure(ENOSPC);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    auto first = connectClient(port);
    QVERIFY(first);
    first->write("first");
    QTRY_COMPARE(panel0(), diskFullLine);

    // Clients come and go: the panel goes on saying why nothing is logged.
    auto second = connectClient(port);
    QVERIFY(second);
    // Accepting a client would normally put its address into the panel. While logging is stopped,
    // the notice takes precedence over that and also over the clearing when the last client
    // leaves.
    QCOMPARE(panel0(), diskFullLine);
    second.reset();
    first.reset();
    QTRY_COMPARE(server()->ActiveConnections(), 0);
    // Only the panel is held by the notice; the send button still follows the connections.
    QVERIFY(!button("BtnServerSend")->isEnabled());
    QCOMPARE(panel0(), diskFullLine);
    auto third = connectClient(port);
    QVERIFY(third);
    QCOMPARE(panel0(), diskFullLine);

    // Logging resumes: the panel shows the connection again.
    capture()->setWriteFailure(0);
    click("BtnClearServerLog");
    QVERIFY(capture()->isLogging());
    // The third client connected while the notice was showing, and its text appears now without a
    // new connection. So the page keeps track of what the panel should say even while something
    // else is displayed.
    QCOMPARE(panel0(), connectedFromLoopback);
    third->write("again");
    QTRY_COMPARE(log("MemoASCII"), QStringLiteral("again"));
    third.reset();
    QTRY_COMPARE(panel0(), QString());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::clearWhileWriterBusy()
{
    capture()->setWriteDelay(std::chrono::milliseconds(200));
    control<QCheckBox>("CbReply")->setChecked(true);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    auto client = connectClient(port);
    QVERIFY(client);
    const QByteArray data = streamBytes(0, 1, 2 * 1024 * 1024);
    client->write(data);
    QTRY_VERIFY_WITH_TIMEOUT(client->received.size() >= data.size(), 60000);
    // Received and echoed together are 4 MiB to be stored, and less than half of that has been
    // written. This confirms that the clear below really meets a busy writer; with an idle one the
    // test would pass without testing anything.
    QVERIFY(capture()->writtenBytes() < data.size());

    click("BtnClearServerLog");
    QCOMPARE(log("MemoASCII"), QString());
    QCOMPARE(log("MemoHEX"), QString());
    QCOMPARE(countField()->text(), QStringLiteral("0"));
    client->write("after");
    QTRY_COMPARE(countField()->text(), QStringLiteral("5"));
    // Only the new chunk appears, so nothing of the old backlog slips into the log started by the
    // clear.
    QCOMPARE(log("MemoHEX"), QStringLiteral("6166746572"));
    QCOMPARE(log("MemoASCII"), QStringLiteral("after"));

    // The old file goes in the background: one data file a page is left.
    const auto dataFiles = [] {
        int count = 0;
        // The search goes through the subfolders too. Calling next() is what moves the iterator
        // on, so it is needed even though its result is not used.
        for (QDirIterator it(CaptureFolder::root(), {QStringLiteral("data-*")}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++count;
        return count;
    };
    // The window has one capture for each page that logs, so the expected number is taken from the
    // window instead of being fixed here. The long limit leaves the delayed writer time to let go
    // of the old file.
    QTRY_COMPARE_WITH_TIMEOUT(dataFiles(), int(window()->findChildren<Capture *>().size()), 10000);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_ServerPage::timeAndSourceOfChunks()
{
    const quint16 port = startListening();
    QVERIFY(port != 0);
    auto first = connectClient(port);
    auto second = connectClient(port);
    QVERIFY(first && second);

    const auto now = [] {
        // Microseconds since the epoch on the system clock, the same unit and origin as the
        // record's timeUs, so the two can be compared directly.
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const qint64 before = now();
    first->write("one");
    // The second client writes only after the first chunk has been counted. Otherwise the two
    // might be taken in either order, and record 0 could belong to the second client.
    QTRY_COMPARE(countField()->text(), QStringLiteral("3"));
    second->write("two");
    QTRY_COMPARE(countField()->text(), QStringLiteral("6"));
    const qint64 after = now();

    QCOMPARE(capture()->recordCount(), qint64(2));
    const Capture::Record one = capture()->record(0);
    const Capture::Record two = capture()->record(1);
    QCOMPARE(capture()->sourceText(one.source), QStringLiteral("127.0.0.1:%1").arg(first->localPort()));
    QCOMPARE(capture()->sourceText(two.source), QStringLiteral("127.0.0.1:%1").arg(second->localPort()));
    QVERIFY(before <= one.timeUs);
    QVERIFY(one.timeUs <= two.timeUs);
    QVERIFY(two.timeUs <= after);

    // Switched on in either view of the page, both show them in their
    // gutters, off again likewise; the text never holds them, a copy only
    // while they are shown.
    auto *text = control<LogView>("MemoASCII");
    auto *hex = control<LogView>("MemoHEX");
    const auto action = [](const LogView *view, const QString &caption) {
        const QList<QAction *> actions = view->actions();
        return *std::find_if(actions.begin(), actions.end(), [&](const QAction *a) { return a->text() == caption; });
    };
    const QString time = QStringLiteral("显示时间");
    const QString source = QStringLiteral("显示来源");
    QVERIFY(!action(text, time)->isChecked() && !action(hex, source)->isChecked());
    // Time is switched on in one view and source in the other, and then both options must be
    // checked in both views. Below they are switched off crosswise, so neither view can be the
    // only one in control.
    action(text, time)->trigger();
    action(hex, source)->trigger();
    for (const LogView *view : {text, hex})
        QVERIFY(action(view, time)->isChecked() && action(view, source)->isChecked());

    const QString firstSource = capture()->sourceText(one.source);
    const QString secondSource = capture()->sourceText(two.source);
    const qsizetype width = 13 + std::max(firstSource.size(), secondSource.size());
    const auto label = [&](const Capture::Record &record, const QString &from) {
        // The record's microseconds are divided down to milliseconds, the finest unit that the
        // format shows.
        return (QDateTime::fromMSecsSinceEpoch(record.timeUs / 1000).toString(QStringLiteral("HH:mm:ss.zzz ")) + from)
            .leftJustified(width);
    };
    const QStringList labels{label(one, firstSource), label(two, secondSource)};
    // The labels may be brought up to date only when the loop turns, hence the wait. The two text
    // comparisons after it show that the labels are not part of the documents.
    QTRY_COMPARE(text->findChild<LogGutter *>()->property("labels").toStringList(), labels);
    QCOMPARE(log("MemoASCII"), QStringLiteral("one\ntwo"));
    QCOMPARE(log("MemoHEX"), QStringLiteral("6F6E65\n74776F"));
    hex->selectAll();
    hex->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             labels[0] + QStringLiteral(" 6F6E65\n") + labels[1] + QStringLiteral(" 74776F"));

    action(hex, time)->trigger();
    action(text, source)->trigger();
    for (const LogView *view : {text, hex})
        QVERIFY(!action(view, time)->isChecked() && !action(view, source)->isChecked());
    // The selection made above still stands, so the same lines are copied again, this time without
    // labels.
    hex->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("6F6E65\n74776F"));
}

// One listening socket takes IPv4 and IPv6 clients alike; each shows its
// address in its usual text form, an IPv4 one never as IPv4-mapped IPv6.
void tst_ServerPage::clientsOfBothFamilies()
{
    // Machines without IPv6 exist, and there the test is skipped instead of failing for a reason
    // that has nothing to do with the page.
    if (!hasIPv6Loopback())
        QSKIP("no IPv6 on the loopback interface");
    control<QCheckBox>("CbReply")->setChecked(true);
    const quint16 port = startListening();
    QVERIFY(port != 0);

    auto ipv6 = connectClient(port, "::1");
    QVERIFY(ipv6);
    QCOMPARE(panel0(), QStringLiteral("Connected ::1"));
    auto ipv4 = connectClient(port);
    QVERIFY(ipv4);
    QCOMPARE(panel0(), connectedFromLoopback);

    // Each echo is awaited before the next client writes, which fixes the order of the records: 0
    // and 1 are the IPv6 client's chunk and its echo, 2 and 3 those of the IPv4 client.
    ipv6->write("six");
    QTRY_COMPARE(ipv6->received, QByteArray("six"));
    ipv4->write("four");
    QTRY_COMPARE(ipv4->received, QByteArray("four"));
    QCOMPARE(log("MemoASCII"), QStringLiteral("six\nfour"));

    // Sources as the gutter and the saves name them, with their own end;
    // each chunk came in, then went back.
    QCOMPARE(capture()->recordCount(), qint64(4));
    QCOMPARE(capture()->record(1).kind, Capture::Kind::Sent);
    // With a port behind it an IPv6 address needs brackets, as its own colons would run into the
    // port. The panel shows the address alone and does without them.
    QCOMPARE(capture()->sourceText(capture()->record(0).source), QStringLiteral("[::1]:%1").arg(ipv6->localPort()));
    QCOMPARE(capture()->sourceLocalText(capture()->record(0).source), QStringLiteral("[::1]:%1").arg(port));
    QCOMPARE(capture()->sourceText(capture()->record(2).source), QStringLiteral("127.0.0.1:%1").arg(ipv4->localPort()));
    QCOMPARE(capture()->sourceLocalText(capture()->record(2).source), QStringLiteral("127.0.0.1:%1").arg(port));

    // The connections list, in the order of acceptance.
    const QAbstractItemModel *list = control<QTableView>("ConnectionsView")->model();
    QTRY_COMPARE(list->rowCount(), 2);
    const auto cell = [list](int row, const QString &title) {
        // The column is found by its title, so the test does not depend on the order of the
        // columns. An unknown title gives an empty string, which fails the comparison.
        for (int column = 0; column < list->columnCount(); ++column) {
            if (list->headerData(column, Qt::Horizontal).toString() == title)
                return list->index(row, column).data().toString();
        }
        return QString();
    };
    QCOMPARE(cell(0, QStringLiteral("远程地址")), QStringLiteral("::1"));
    QCOMPARE(cell(0, QStringLiteral("远程端口")), QString::number(ipv6->localPort()));
    QCOMPARE(cell(1, QStringLiteral("远程地址")), QStringLiteral("127.0.0.1"));

    // Sent to both.
    hexField()->setText(QStringLiteral("2A"));
    click("BtnServerSend");
    QTRY_COMPARE(ipv6->received, QByteArray("six*"));
    QTRY_COMPARE(ipv4->received, QByteArray("four*"));

    // A reset over IPv6 is an entry as over IPv4; an orderly close is none.
    ipv6->reset();
    QTRY_COMPARE(server()->ActiveConnections(), 1);
    const QStringList lines = log("MemoASCII").split(u'\n');
    // The lines are "six", "four", the head of the entry and its single space, so the head is at
    // index 2. The echoes and the sent byte 2A add no lines here.
    QCOMPARE(lines.size(), 4);
    const QRegularExpressionMatch head = errorEntryHead.match(lines[2]);
    QVERIFY2(head.hasMatch(), qPrintable(lines[2]));
    QCOMPARE(head.captured(2).toInt(), ECONNRESET);
    ipv4->close();
    QTRY_COMPARE(server()->ActiveConnections(), 0);
    QCOMPARE(panel0(), QString());
    QCOMPARE(log("MemoASCII").split(u'\n').size(), 4);
}

// What the page sends is logged with the connection it went to, in the
// order it was handed over, and left out of the views until asked for.
void tst_ServerPage::sentBytesRecorded()
{
    control<QCheckBox>("CbReply")->setChecked(true);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    auto first = connectClient(port);
    auto second = connectClient(port);
    QVERIFY(first && second);
    const QString firstPeer = QStringLiteral("127.0.0.1:%1").arg(first->localPort());
    const QString secondPeer = QStringLiteral("127.0.0.1:%1").arg(second->localPort());

    first->write("ping");
    QTRY_COMPARE(first->received, QByteArray("ping"));
    hexField()->setText(QStringLiteral("0D0A"));
    click("BtnServerSend");
    QTRY_COMPARE(second->received, QByteArray("\r\n"));
    // Both clients are waited for, so the broadcast has gone out completely before the empty send
    // is tried.
    QTRY_COMPARE(first->received, QByteArray("ping\r\n"));
    // An empty send puts nothing on the link, and nothing in the log.
    hexField()->setText(QString());
    click("BtnServerSend");

    // One chunk came in, its echo went out, and the send to two clients made one record for each
    // of them, which gives four. A fifth record would mean that the empty send had been logged.
    const QList<Capture::Kind> kinds{Capture::Kind::Received, Capture::Kind::Sent, Capture::Kind::Sent,
                                     Capture::Kind::Sent};
    QTRY_COMPARE(capture()->recordCount(), qint64(kinds.size()));
    for (int i = 0; i < kinds.size(); ++i)
        QCOMPARE(capture()->record(i).kind, kinds[i]);
    // The bytes for the first client come from two records, the echo and the broadcast, put
    // together in order. The second client got only the broadcast, so the filter by peer has to
    // keep them apart.
    QCOMPARE(capturedBytes(*capture(), Capture::Kind::Sent, firstPeer), QByteArray("ping\r\n"));
    QCOMPARE(capturedBytes(*capture(), Capture::Kind::Sent, secondPeer), QByteArray("\r\n"));
    QCOMPARE(log("MemoASCII"), QStringLiteral("ping"));
    QCOMPARE(log("MemoHEX"), QStringLiteral("70696E67"));

    // Not logging: nothing sent is logged either, while echo and sends go on.
    control<QCheckBox>("CbShowReceiveData")->setChecked(false);
    second->write("x");
    QTRY_COMPARE(second->received, QByteArray("\r\nx"));
    // The byte 0x21 is an exclamation mark. It must arrive after everything sent before, while the
    // number of records stays at four.
    hexField()->setText(QStringLiteral("21"));
    click("BtnServerSend");
    QTRY_COMPARE(first->received, QByteArray("ping\r\n!"));
    QVERIFY(socketLoopPassed());
    QCOMPARE(capture()->recordCount(), qint64(kinds.size()));
}

void tst_ServerPage::cleanupTestCase()
{
    // Every capture has removed its files, and the folder they were in.
    QVERIFY(!QFileInfo::exists(CaptureFolder::root()));
}

// The test class is declared in this source file and not in a header, so the code moc generates
// for Q_OBJECT has to be included below, after the class is complete.
QTEST_MAIN(tst_ServerPage)
#include "tst_serverpage.moc"
