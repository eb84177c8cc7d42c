#include "Application.h"
#include "Capture.h"
#include "CapturedTraffic.h"
#include "ClientPage.h"
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "HeldResolver.h"
#include "LogView.h"
#include "LoopbackListener.h"
#include "MessageBoxCatcher.h"
#include "OpenDescriptors.h"
#include "RtlConvert.h"
#include "SocketLoopSentinel.h"
#include "UnusedPort.h"
#include "WindowFixture.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <clocale>
#include <functional>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class tst_ClientPage final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void plainUse();
    void pageFunction();
    void refusedAttempt();
    void emptyAddress();
    void addressRefusedAtOnce();
    void overIPv6_data();
    void overIPv6();
    void hostNameConnects();
    void nameThatDoesNotResolve();
    void cancelDuringLookup();
    void resetByPeer();
    void peerAcceptsAndResetsFlood();
    void clickWhilePending();
    void badHexPair();
    void longSend();
    void portText_data();
    void portText();
    void stopShownUntilLoggingResumes();

private:
    QString clientLog() const { return m_asciiLog->toPlainText(); }
    QString panel1() const { return control<QLabel>("StatusPanel1")->text(); }
    // Types the address and the port, and clicks "连接".
    void connectTo(quint16 port, const QString &address = QStringLiteral("127.0.0.1"));
    void connectToPeer(LoopbackListener &peer);
    void verifyIdle();
    // Whether the text log holds exactly one socket error entry with this
    // code, written no earlier than `since`, after the lines of `before`.
    // Its second line holds a blank, then detail.
    bool hasOneErrorEntry(int code, const QDateTime &since, const QString &before = QString(),
                          const QString &detail = QString()) const;
    QStringList serverPageState() const;

    // The control pointers are looked up again by init() for each test, because each test gets its
    // own window.
    TClientSocket *m_socket = nullptr;
    QPushButton *m_connect = nullptr;
    QPushButton *m_send = nullptr;
    LogView *m_asciiLog = nullptr;
    LogView *m_hexLog = nullptr;
    // Snapshot from the end of init(), compared again in cleanup(), so every test here also checks
    // that the server page was left alone.
    QStringList m_serverPageBefore;
};

void tst_ClientPage::initTestCase()
{
    SetUpApplication();
    // Logs are captured under a cache folder of the tests\' own.
    QStandardPaths::setTestModeEnabled(true);
    // The resolver's texts as the C library words them in its own language.
    QVERIFY(::setlocale(LC_MESSAGES, "C"));
}

void tst_ClientPage::init()
{
    QVERIFY(openWindow());
    // The tests send simulated mouse clicks to the client controls, so their tab is made the
    // current one first.
    control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    m_socket = control<TClientSocket>("ClientSocket");
    m_connect = control<QPushButton>("BtnSend");
    m_send = control<QPushButton>("BtnClientSend");
    m_asciiLog = control<LogView>("MemoASCII_Client");
    m_hexLog = control<LogView>("MemoHex_Client");
    // Something to lose: this page must neither write nor empty panel 0.
    control<QLabel>("StatusPanel0")->setText(QStringLiteral("Connected 10.0.0.1"));
    // Taken after panel 0 has been given its text, because that text is part of the snapshot; the
    // other way round, the comparison in cleanup() would fail for every test.
    m_serverPageBefore = serverPageState();
}

void tst_ClientPage::cleanup()
{
    if (window())
        QCOMPARE(serverPageState(), m_serverPageBefore);
    closeWindow();
}

// Everything the server page shows, and panel 0.
QStringList tst_ClientPage::serverPageState() const
{
    QStringList state{control<QLabel>("StatusPanel0")->text()};
    const auto widgets = control<QWidget>("TabSheet1")->findChildren<QWidget *>();
    for (const QWidget *widget : widgets) {
        // Properties are read by name, so one format serves labels, fields, check boxes and logs;
        // a widget without a property adds an empty string. The last three values go in with a
        // single arg() call, so a "%4" inside a widget's text is not taken for a placeholder.
        state << QStringLiteral("%1 enabled=%2 text=%3 checked=%4 log=%5")
                     .arg(widget->objectName())
                     .arg(widget->isEnabled())
                     .arg(widget->property("text").toString(), widget->property("checked").toString(),
                          widget->property("plainText").toString());
    }
    return state;
}

void tst_ClientPage::connectTo(quint16 port, const QString &address)
{
    control<QLineEdit>("EdtRemoteAddress")->setText(address);
    control<QLineEdit>("EdtRemotePort")->setText(QString::number(port));
    QTest::mouseClick(m_connect, Qt::LeftButton);
}

// Brings an idle page to a full connection, with both ends known, so that callers can use
// peer.connection() at once.
void tst_ClientPage::connectToPeer(LoopbackListener &peer)
{
    QVERIFY(peer.listening);
    connectTo(peer.port());
    // The button offers to disconnect as soon as the attempt starts, before the loop has turned,
    // and must still do so once the connection stands.
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    QTRY_COMPARE(panel1(), QStringLiteral("Connected 127.0.0.1"));
    QVERIFY(m_send->isEnabled());
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    // The system completes the handshake before the listener accepts, so the page can show the
    // connection while the peer object does not have it yet.
    QTRY_VERIFY(peer.connection());
}

// Checks the controls and the socket component together, without waiting. Where the page becomes
// idle only through the event loop, the caller has to wait for that first.
void tst_ClientPage::verifyIdle()
{
    QCOMPARE(m_connect->text(), QStringLiteral("连接"));
    QVERIFY(!m_send->isEnabled());
    QCOMPARE(panel1(), QString());
    QVERIFY(!m_socket->Active());
    QVERIFY(!m_socket->Connecting());
}

bool tst_ClientPage::hasOneErrorEntry(int code, const QDateTime &since, const QString &before,
                                      const QString &detail) const
{
    static const QRegularExpression entry(QStringLiteral("^Socket Error Info:Time=(.+);Code=(-?\\d+)\\n (.*)$"));
    const QString log = clientLog();
    if (!log.startsWith(before))
        return false;
    const QRegularExpressionMatch match = entry.match(log.mid(before.size()));
    if (!match.hasMatch() || match.captured(2) != QString::number(code) || match.captured(3) != detail)
        return false;
    const QDateTime until = QDateTime::currentDateTime().addSecs(1);
    for (QDateTime when = since; when <= until; when = when.addSecs(1)) {
        if (match.captured(1) == SocketErrorTimeText(when))
            return true;
    }
    return false;
}

void tst_ClientPage::plainUse()
{
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    connectToPeer(peer);

    QVERIFY(peer.connection()->send("AB\r\n"));
    QTRY_COMPARE(m_hexLog->toPlainText(), QStringLiteral("41420D0A"));
    QCOMPARE(clientLog(), QStringLiteral("AB\n"));
    QVERIFY(peer.connection()->send(QByteArray("A\0B", 3)));
    QTRY_COMPARE(m_hexLog->toPlainText(), QStringLiteral("41420D0A\n410042"));
    QCOMPARE(clientLog(), QStringLiteral("AB\n\nA\u2400B"));

    QTest::mouseClick(control<QPushButton>("BtnClearClientLog"), Qt::LeftButton);
    QCOMPARE(clientLog(), QString());
    QCOMPARE(m_hexLog->toPlainText(), QString());
    QVERIFY(m_send->isEnabled());
    QCOMPARE(panel1(), QStringLiteral("Connected 127.0.0.1"));
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    QVERIFY(peer.connection()->send("C"));
    QTRY_COMPARE(m_hexLog->toPlainText(), QStringLiteral("43"));
    QCOMPARE(clientLog(), QStringLiteral("C"));

    control<EntryField>("EdtHex_Client")->setText(QStringLiteral("4142"));
    QTest::mouseClick(m_send, Qt::LeftButton);
    QTRY_COMPARE(peer.connection()->received, QByteArray("AB"));
    // Logged as sent, after what came before it, and not shown.
    auto *capture = control<Capture>("ClientCapture");
    QCOMPARE(capture->record(capture->recordCount() - 1).kind, Capture::Kind::Sent);
    QCOMPARE(capturedBytes(*capture, Capture::Kind::Sent), QByteArray("AB"));
    QCOMPARE(clientLog(), QStringLiteral("C"));

    // What comes just before the end of the stream is not lost.
    QVERIFY(peer.connection()->send("Z"));
    peer.connection()->finish();
    QTRY_VERIFY(!m_send->isEnabled());
    verifyIdle();
    QTRY_VERIFY(peer.connection()->closed);
    // An orderly close is no error.
    QCOMPARE(clientLog(), QStringLiteral("C\nZ"));
    QCOMPARE(m_hexLog->toPlainText(), QStringLiteral("43\n5A"));
}

// What the command line does, through the page's own function: the
// controls end as after typing and clicking.
void tst_ClientPage::pageFunction()
{
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    QVERIFY(peer.listening);
    auto *page = window()->findChild<ClientPage *>();
    QVERIFY(page);
    page->connectTo(QStringLiteral("127.0.0.1"), peer.port());
    QCOMPARE(control<QLineEdit>("EdtRemoteAddress")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(control<QLineEdit>("EdtRemotePort")->text(), QString::number(peer.port()));
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    QTRY_COMPARE(panel1(), QStringLiteral("Connected 127.0.0.1"));
    QTRY_VERIFY(peer.connection());
    // Connected already: left as it is, where a click would disconnect.
    page->connectTo(QStringLiteral("127.0.0.1"), quint16(peer.port() + 1));
    QVERIFY(m_socket->Active());
    // The call asked for a port one higher, so the old number still in the field shows that the
    // fields were not rewritten either.
    QCOMPARE(control<QLineEdit>("EdtRemotePort")->text(), QString::number(peer.port()));
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
}

// The notice that logging has stopped takes precedence over the connection text in panel 1: it
// outlasts the close of one connection and the start of the next, until the log is cleared.
void tst_ClientPage::stopShownUntilLoggingResumes()
{
    const QString diskFullLine = QStringLiteral("日志已停止记录：磁盘空间不足（清除日志后继续）");
    auto *capture = control<Capture>("ClientCapture");
    // From here on, writes of the capture fail as if the disk were full. Nothing shows until
    // something has to be logged, so connectToPeer() still finds the normal panel text.
    capture->setWriteFailure(ENOSPC);
    {
        LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
        connectToPeer(peer);
        QVERIFY(peer.connection()->send("first"));
        QTRY_COMPARE(panel1(), diskFullLine);
        // The peer closes: the panel goes on saying why nothing is logged.
        peer.connection()->finish();
        QTRY_VERIFY(!m_send->isEnabled());
        QCOMPARE(m_connect->text(), QStringLiteral("连接"));
        QCOMPARE(panel1(), diskFullLine);
    }
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    // connectToPeer() would not do here, since it waits for panel 1 to say "Connected" and the
    // notice still stands there. The enabled send button tells of the connection instead.
    connectTo(peer.port());
    QTRY_VERIFY(m_send->isEnabled());
    QTRY_VERIFY(peer.connection());
    QCOMPARE(panel1(), diskFullLine);

    // Logging resumes: the panel shows the connection again.
    capture->setWriteFailure(0);
    // Clearing the log is what makes logging resume, so the write failure has to be lifted before
    // this click.
    QTest::mouseClick(control<QPushButton>("BtnClearClientLog"), Qt::LeftButton);
    QVERIFY(capture->isLogging());
    QCOMPARE(panel1(), QStringLiteral("Connected 127.0.0.1"));
    QVERIFY(peer.connection()->send("again"));
    QTRY_COMPARE(clientLog(), QStringLiteral("again"));
    QTest::mouseClick(m_connect, Qt::LeftButton);
    verifyIdle();
}

void tst_ClientPage::refusedAttempt()
{
    // Taken before the attempt, so that the time in the error entry cannot lie before the range
    // that hasOneErrorEntry() searches.
    const QDateTime since = QDateTime::currentDateTime();
    MessageBoxCatcher catcher;
    connectTo(unusedPort());
    QTRY_VERIFY2(hasOneErrorEntry(ECONNREFUSED, since), qPrintable(clientLog()));
    verifyIdle();
    QCOMPARE(m_hexLog->toPlainText(), QString());
    QCOMPARE(catcher.boxes.size(), 0);

    // The next click starts a new attempt.
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    connectToPeer(peer);
}

void tst_ClientPage::emptyAddress()
{
    const QDateTime since = QDateTime::currentDateTime();
    QTest::mouseClick(m_connect, Qt::LeftButton);
    // Checked without waiting: an empty address fails within the click itself, whereas a refused
    // connection is reported only once the loop turns.
    QVERIFY2(hasOneErrorEntry(1110, since), qPrintable(clientLog()));
    verifyIdle();
    QCOMPARE(m_hexLog->toPlainText(), QString());

    // Each click is a new attempt that fails the same way.
    QTest::mouseClick(m_connect, Qt::LeftButton);
    // Counted by hand, because hasOneErrorEntry() rejects a log that holds two entries.
    QCOMPARE(clientLog().count(QStringLiteral("Code=1110")), 2);
    verifyIdle();
}

void tst_ClientPage::addressRefusedAtOnce()
{
    // The system refuses a TCP connect to the broadcast address before
    // anything goes out.
    MessageBoxCatcher catcher;
    control<QLineEdit>("EdtRemoteAddress")->setText(QStringLiteral("255.255.255.255"));
    QTest::mouseClick(m_connect, Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 1);
    // A quote sorts before the full stop: the report adds none.
    static const QRegularExpression connectFailure(
        QStringLiteral("^Windows socket error: .+ \\(\\d+\\), on API 'connect'$"));
    QVERIFY2(connectFailure.match(catcher.boxes[0].text).hasMatch(), qPrintable(catcher.boxes[0].text));
    QCOMPARE(catcher.boxes[0].caption, QStringLiteral("KestrovaGPRS测试"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    verifyIdle();
    QCOMPARE(clientLog(), QString());
}

void tst_ClientPage::overIPv6_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("bare") << "::1";
    QTest::newRow("in brackets") << "[::1]";
}

void tst_ClientPage::overIPv6()
{
    QFETCH(QString, typed);
    if (!hasIPv6Loopback())
        QSKIP("no IPv6 on the loopback interface");

    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns, 0, "::1");
    QVERIFY(peer.listening);
    connectTo(peer.port(), typed);
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    QTRY_COMPARE(panel1(), QStringLiteral("Connected ::1"));
    QVERIFY(m_send->isEnabled());
    QTRY_VERIFY(peer.connection());

    // Chunks in, as their own lines, and bytes out.
    QVERIFY(peer.connection()->send("AB\r\n"));
    QTRY_COMPARE(m_hexLog->toPlainText(), QStringLiteral("41420D0A"));
    QVERIFY(peer.connection()->send(QByteArray("\0C", 2)));
    QTRY_COMPARE(m_hexLog->toPlainText(), QStringLiteral("41420D0A\n0043"));
    QCOMPARE(clientLog(), QStringLiteral("AB\n\n\u2400C"));
    control<EntryField>("EdtHex_Client")->setText(QStringLiteral("0D0A00FF"));
    QTest::mouseClick(m_send, Qt::LeftButton);
    QTRY_COMPARE(peer.connection()->received, QByteArray("\r\n\0\xFF", 4));

    // A reset is an error entry like any other; a click ends the connection.
    const QString before = clientLog() + u'\n';
    const QDateTime since = QDateTime::currentDateTime();
    peer.connection()->reset();
    QTRY_VERIFY2(hasOneErrorEntry(ECONNRESET, since, before), qPrintable(clientLog()));
    QTRY_VERIFY(!m_send->isEnabled());
    verifyIdle();
}

void tst_ClientPage::hostNameConnects()
{
    // localhost stands for ::1 first, then 127.0.0.1; the test listens on
    // 127.0.0.1 alone, so the first address is refused and the second one
    // connects, without a word about the first.
    MessageBoxCatcher catcher;
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    QVERIFY(peer.listening);
    connectTo(peer.port(), QStringLiteral("localhost"));
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    QTRY_COMPARE(panel1(), QStringLiteral("Connected 127.0.0.1"));
    QVERIFY(m_send->isEnabled());
    QTRY_VERIFY(peer.connection());
    QVERIFY(peer.connection()->send("hi"));
    QTRY_COMPARE(clientLog(), QStringLiteral("hi"));
    QCOMPARE(catcher.boxes.size(), 0);
    QTest::mouseClick(m_connect, Qt::LeftButton);
    verifyIdle();
}

void tst_ClientPage::nameThatDoesNotResolve()
{
    // A name under .invalid never exists, and is known not to without
    // asking a name server.
    MessageBoxCatcher catcher;
    const QDateTime since = QDateTime::currentDateTime();
    control<QLineEdit>("EdtRemoteAddress")->setText(QStringLiteral("kestrova.invalid"));
    QTest::mouseClick(m_connect, Qt::LeftButton);
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    QTRY_COMPARE(m_connect->text(), QStringLiteral("连接"));
    // The entry gives the resolver's code, and its second line says what
    // was not found and why.
    const QString detail = QStringLiteral("无法解析主机名“kestrova.invalid”：Name or service not known");
    QVERIFY2(hasOneErrorEntry(EAI_NONAME, since, QString(), detail), qPrintable(clientLog()));
    verifyIdle();
    QCOMPARE(m_hexLog->toPlainText(), QString());
    QVERIFY(socketLoopPassed());
    QCOMPARE(catcher.boxes.size(), 0);
}

void tst_ClientPage::cancelDuringLookup()
{
    HeldResolver resolver;
    m_socket->setHostResolver(resolver.resolver());
    LoopbackListener peer;
    QVERIFY(peer.listening);
    connectTo(peer.port(), QStringLiteral("slow.example"));
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    QTRY_COMPARE(resolver.asked(), 1);
    QVERIFY(m_socket->Connecting());

    // The window goes on answering while the name server takes its time:
    // a key typed into a field shows.
    auto *portField = control<QLineEdit>("EdtRemotePort");
    portField->setFocus();
    QTest::keyClick(portField, Qt::Key_End);
    QTest::keyClick(portField, Qt::Key_0);
    QCOMPARE(portField->text(), QString::number(peer.port()) + u'0');
    QVERIFY(socketLoopPassed());
    QVERIFY(m_socket->Connecting());
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    QVERIFY(!m_send->isEnabled());
    QCOMPARE(panel1(), QString());

    // A second click cancels, lookup and all.
    QTest::mouseClick(m_connect, Qt::LeftButton);
    verifyIdle();
    resolver.release({{*SocketAddress::parseHost(QStringLiteral("127.0.0.1"))}, 0, QString()});
    QVERIFY(resolver.answersDelivered());
    QVERIFY(socketLoopPassed());
    verifyIdle();
    QCOMPARE(clientLog(), QString());
    QVERIFY(!LoopbackClient(peer.takePending()).isOpen());
}

void tst_ClientPage::resetByPeer()
{
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    connectToPeer(peer);
    const QDateTime since = QDateTime::currentDateTime();
    // What came before the reset is shown before its error entry.
    QVERIFY(peer.connection()->send("XY"));
    peer.connection()->reset();
    // The expected prefix is the received "XY" and the line break before the entry;
    // hasOneErrorEntry() cuts off those three characters and matches the rest. The hex log gets
    // the data bytes only.
    QTRY_VERIFY2(hasOneErrorEntry(ECONNRESET, since, QStringLiteral("XY\n")), qPrintable(clientLog()));
    QTRY_VERIFY(!m_send->isEnabled());
    verifyIdle();
    QCOMPARE(m_hexLog->toPlainText(), QStringLiteral("5859"));
}

// Runs 10000 connections that each end in a reset, and checks that the page's events stay
// balanced, that each cycle logs one error and that no socket descriptor is left open.
void tst_ClientPage::peerAcceptsAndResetsFlood()
{
    // A peer that takes every connection and resets it at once.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free port, which localPortOf() reads back after the bind.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
    QVERIFY(::listen(listener, 5) == 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    const quint16 port = localPortOf(listener);

    MessageBoxCatcher catcher;
    int connects = 0;
    int disconnects = 0;
    connect(m_socket, &TClientSocket::Connect, this, [&] { ++connects; });
    connect(m_socket, &TClientSocket::Disconnect, this, [&] { ++disconnects; });
    control<QLineEdit>("EdtRemoteAddress")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>("EdtRemotePort")->setText(QString::number(port));
    // Turns the loop until done() holds; false after ten seconds.
    const auto turnUntil = [](const std::function<bool()> &done) {
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        // Asked once more, so that a condition met just as the time ran out still counts.
        return done();
    };
    // Every other time the page hears of the connection before the reset.
    const linger hard{1, 0};
    // Lingering switched on with a time of zero makes close() send a reset instead of an orderly
    // end. For even k the page first reports the connection; for odd k the reset is sent before
    // the loop turns, so the page may see nothing but a failed attempt.
    const auto cycle = [&](int k) {
        m_connect->click();
        QVERIFY(m_socket->Connecting());
        // This blocking call needs no turn of the event loop, because the system completes the
        // handshake by itself.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        QVERIFY(fd >= 0);
        if (k % 2 == 0)
            QVERIFY(turnUntil([this] { return m_socket->Active(); }));
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
        // Both conditions are needed: for odd k the socket is not active while the attempt is
        // still pending, so the first alone would hold too early.
        QVERIFY(turnUntil([this] { return !m_socket->Active() && !m_socket->Connecting(); }));
    };

    // The first attempt also opens the descriptor of the socket loop.
    cycle(0);
    const int socketsBefore = openSockets();
    constexpr int cycles = 10000;
    // A failed check inside cycle() leaves only the lambda, so the loop has to stop itself;
    // otherwise each remaining cycle could wait out its full ten seconds.
    for (int k = 1; k < cycles && !QTest::currentTestFailed(); ++k)
        cycle(k);

    QCOMPARE(catcher.boxes.size(), 0);
    // The even values of k, 0 to 9998, make 5000 cycles that are sure to connect. An odd cycle may
    // or may not get that far, hence a lower bound and not an exact number.
    QVERIFY(connects >= cycles / 2);
    QCOMPARE(disconnects, connects);
    // Each connection or attempt ended with one error entry.
    QCOMPARE(clientLog().count(QStringLiteral("Socket Error Info:")), qsizetype(cycles));
    verifyIdle();
    // Retried, so that a descriptor closed slightly after the page became idle does not count as
    // left open.
    QTRY_COMPARE(openSockets(), socketsBefore);
}

void tst_ClientPage::clickWhilePending()
{
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    QVERIFY(peer.listening);
    connectTo(peer.port());
    // No event has been handled since the click: the attempt is pending.
    QVERIFY(m_socket->Connecting());
    QCOMPARE(m_connect->text(), QStringLiteral("断开"));
    QVERIFY(!m_send->isEnabled());
    QCOMPARE(panel1(), QString());

    QTest::mouseClick(m_connect, Qt::LeftButton);
    verifyIdle();
    // The abandoned attempt raises nothing.
    QVERIFY(socketLoopPassed());
    verifyIdle();
    QCOMPARE(clientLog(), QString());

    // A connected page reads no field: the click only closes.
    connectToPeer(peer);
    // Either field would be unusable for a new attempt, so a click that read them would show up as
    // a message box or a log entry.
    control<QLineEdit>("EdtRemotePort")->setText(QStringLiteral("no port"));
    control<QLineEdit>("EdtRemoteAddress")->clear();
    MessageBoxCatcher catcher;
    QTest::mouseClick(m_connect, Qt::LeftButton);
    verifyIdle();
    QCOMPARE(catcher.boxes.size(), 0);
    QTRY_VERIFY(peer.connection()->closed);
    QCOMPARE(clientLog(), QString());
}

void tst_ClientPage::badHexPair()
{
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    connectToPeer(peer);
    MessageBoxCatcher catcher;
    auto *hexField = control<EntryField>("EdtHex_Client");
    // No pair at all: nothing to send, nothing to report.
    for (const char *noPair : {"", "4"}) {
        hexField->setText(QLatin1String(noPair));
        QTest::mouseClick(m_send, Qt::LeftButton);
    }
    // Splits into the pairs 41, 4G and 42, of which the second is no hex number. The message
    // quotes it with the "$" prefix that marks hex.
    hexField->setText(QStringLiteral("414G42"));
    QTest::mouseClick(m_send, Qt::LeftButton);
    // The catcher was there before the empty and one-digit texts were tried, so a count of one
    // also shows that those raised no box.
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("'$4G' is not a valid integer value."));
    QCOMPARE(catcher.boxes[0].caption, QStringLiteral("KestrovaGPRS测试"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(catcher.boxes[0].buttons, 1);

    // Nothing went out, not even the good pair before the bad one, and the
    // connection goes on.
    hexField->setText(QStringLiteral("43"));
    QTest::mouseClick(m_send, Qt::LeftButton);
    // Had the good pair 41 gone out earlier, the peer would hold "AC" here.
    QTRY_COMPARE(peer.connection()->received, QByteArray("C"));
    QVERIFY(m_send->isEnabled());
    QCOMPARE(panel1(), QStringLiteral("Connected 127.0.0.1"));
    QCOMPARE(clientLog(), QString());
}

void tst_ClientPage::longSend()
{
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    connectToPeer(peer);
    QByteArray bytes(100000, Qt::Uninitialized);
    // Within a block of 256 each byte value occurs once, since 7 is odd, and each block is shifted
    // by one from the last: byte 0 is 0, byte 1 is 7 and byte 256 is 1793, which wraps to 1. A
    // lost, repeated or swapped block therefore changes the result.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 256);
    control<EntryField>("EdtHex_Client")->setText(QString::fromLatin1(bytes.toHex().toUpper()));
    QTest::mouseClick(m_send, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(peer.connection()->received.size(), bytes.size(), 10000);
    QVERIFY(peer.connection()->received == bytes);
    QVERIFY(m_send->isEnabled());
    QCOMPARE(clientLog(), QString());

    // The same bytes back: whatever chunks they come in, the hex log holds each of them.
    QVERIFY(peer.connection()->send(bytes));
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    // The number of line breaks depends on how the bytes arrive, so they are removed before
    // comparing. What remains must be two digits for each byte, 200000 in all.
    QTRY_COMPARE_WITH_TIMEOUT(m_hexLog->toPlainText().remove(QLatin1Char('\n')).size(), hex.size(), 10000);
    QVERIFY(m_hexLog->toPlainText().remove(QLatin1Char('\n')) == hex);
}

void tst_ClientPage::portText_data()
{
    // "{hex}" stands for the peer's port in hex.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    // The syntax is tested in tst_porttext; here one text of each outcome
    // goes through the page.
    QTest::newRow("dollar hex") << "${hex}" << true;
    // A well-formed number, but beyond the largest port, so it is the range check that has to
    // refuse it.
    QTest::newRow("above 65535") << "70000" << false;
}

void tst_ClientPage::portText()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);

    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    QVERIFY(peer.listening);
    // The number is written in base 16 without a prefix, so for port 40000 the text "${hex}"
    // becomes "$9c40".
    text.replace(QStringLiteral("{hex}"), QString::number(peer.port(), 16));
    MessageBoxCatcher catcher;
    control<QLineEdit>("EdtRemoteAddress")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>("EdtRemotePort")->setText(text);
    QTest::mouseClick(m_connect, Qt::LeftButton);

    if (accepted) {
        QCOMPARE(catcher.boxes.size(), 0);
        QCOMPARE(m_connect->text(), QStringLiteral("断开"));
        QTRY_COMPARE(panel1(), QStringLiteral("Connected 127.0.0.1"));
        QTRY_VERIFY(peer.connection());
        // Shows that the hex text was read as the same number that the listener uses.
        QCOMPARE(m_socket->Port(), int(peer.port()));
        return;
    }
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("请输入有效的端口号！"));
    QCOMPARE(catcher.boxes[0].caption, QStringLiteral("出错提示"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(catcher.boxes[0].buttons, 1);
    verifyIdle();
    // A refused port text must stop the page before any socket is created, so there is no attempt
    // to undo and nothing to log.
    QCOMPARE(m_socket->Socket(), nullptr);
    QCOMPARE(clientLog(), QString());
}

// The class with Q_OBJECT is declared in this source file rather than in a header, so the code
// that moc generates for it has to be included here, after the class.
QTEST_MAIN(tst_ClientPage)
#include "tst_clientpage.moc"
