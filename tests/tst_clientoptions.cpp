/*
 * Drives the client page through its real widgets and checks the outcome from outside: at the
 * peer's end of the connection, in the page's log, or in the options the kernel reports for the
 * socket. For each test row init() opens a new window on the client tab and cleanup() closes it.
 * Options are set in the controls before connectClientPage() starts the connection. A
 * MessageBoxCatcher is in place for the whole life of the window, and cleanup() demands that it
 * caught nothing, so the failures provoked here must end up in the log and not in a box.
 */
#include "Application.h"
#include "ClientSocket.h"
#include "LogView.h"
#include "LoopbackListener.h"
#include "MessageBoxCatcher.h"
#include "UnusedPort.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How the peer ends the connection the page made, or refuses it.
enum class Ending {
    Closes,
    Resets,
    // No connection comes about: the page is sent to a port where nobody listens.
    Refuses
};

// The peer's end of a connection: where the other end is bound.
sockaddr_in peerOf(int fd)
{
    // Zeroed first, so a descriptor without a peer gives port 0, which descriptorOf() relies on.
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length);
    return peer;
}

// This process's stream socket bound to local and connected to port: the
// page's connection, found as the system holds it.
int descriptorOf(const sockaddr_in &local, quint16 port)
{
    // Tries descriptor numbers one by one; getsockname() fails for those that are closed or no
    // socket, and they are passed over.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        // Ports and addresses are compared in network byte order on both sides, so they need no
        // conversion.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0 || bound.sin_family != AF_INET
            || bound.sin_port != local.sin_port || bound.sin_addr.s_addr != local.sin_addr.s_addr)
            continue;
        // The peer's port is converted, as port is in host order. A socket that is not connected
        // shows 0 here and cannot match.
        if (ntohs(peerOf(fd).sin_port) == port)
            return fd;
    }
    return -1;
}

int intOption(int fd, int level, int name)
{
    // -1 also stands for an option that could not be read.
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

} // namespace

// Has to stand outside the unnamed namespace, and before the first use of Ending as a table
// column.
Q_DECLARE_METATYPE(Ending)

// The client page's "选项": binding the local end, reconnecting by itself,
// keepalive and TCP_NODELAY, through the window against peers on loopback.
class tst_ClientOptions final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsAsBefore();
    void reconnectsUntilStopped_data();
    void reconnectsUntilStopped();
    void bindsLocalEnd_data();
    void bindsLocalEnd();
    void portInUseIsAnEntry_data();
    void portInUseIsAnEntry();
    void localAddressThatIsNone();
    void neverConnectedToItself();
    void socketOptionsAsSet_data();
    void socketOptionsAsSet();

private:
    // Plain text, with entries and their parts separated by "\n", as the expected texts below are
    // written.
    QString clientLog() const { return control<LogView>("MemoASCII_Client")->toPlainText(); }

    std::unique_ptr<MessageBoxCatcher> m_catcher;
};

void tst_ClientOptions::initTestCase()
{
    SetUpApplication();
    // Sends standard paths to test locations, away from the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    // The system's texts in its own language.
    QVERIFY(::setlocale(LC_MESSAGES, "C"));
}

void tst_ClientOptions::init()
{
    // Before the window opens, so that a box shown while it opens is caught too.
    m_catcher = std::make_unique<MessageBoxCatcher>();
    QVERIFY(openWindow());
    control<QTabWidget>("PageControl1")->setCurrentIndex(1);
}

void tst_ClientOptions::cleanup()
{
    // Closed before the count is taken, so a box shown on closing counts as well.
    closeWindow();
    QCOMPARE(m_catcher->boxes.size(), 0);
    m_catcher.reset();
}

void tst_ClientOptions::startsAsBefore()
{
    // After the send tools, before TLS.
    auto *pages = control<QTabWidget>("PageControl3");
    QCOMPARE(pages->tabText(3), QStringLiteral("选项"));
    QCOMPARE(pages->tabText(2), QStringLiteral("发送工具"));
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(control<QLineEdit>("EdtLocalAddress")->text(), QString());
    // 0 leaves the choice of the port to the system.
    QCOMPARE(control<QLineEdit>("EdtLocalPort")->text(), QStringLiteral("0"));
    QVERIFY(!control<QCheckBox>("CbAutoReconnect")->isChecked());
    QCOMPARE(control<QSpinBox>("SpinReconnectInterval")->value(), 3);
    QVERIFY(!control<QCheckBox>("CbKeepAlive")->isChecked());
    QVERIFY(control<QCheckBox>("CbNoDelay")->isChecked());
    QCOMPARE(control<QLabel>("LblReconnectCount")->text(), QStringLiteral("已重连 0 次"));

    // Left so, a peer that closes ends it: nothing follows.
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    connectClientPage(peer.port());
    QTRY_VERIFY(peer.connection());
    // Kept to tell connections apart: peer.connection() gives another pointer once a new one has
    // been accepted.
    LoopbackClient *first = peer.connection();
    first->close();
    QTRY_COMPARE(control<QPushButton>("BtnSend")->text(), QStringLiteral("连接"));
    QTest::qWait(1500);
    QCOMPARE(peer.connection(), first);
    QVERIFY(!clientLog().contains(QStringLiteral("自动重连")));
}

void tst_ClientOptions::reconnectsUntilStopped_data()
{
    QTest::addColumn<Ending>("ending");
    // %1 becomes the port where the peer listens, and the error code where the port refuses.
    QTest::addColumn<QString>("firstResult");
    QTest::newRow("peer closes") << Ending::Closes << QStringLiteral("自动重连 第 1 次：已连接 127.0.0.1:%1");
    QTest::newRow("peer resets") << Ending::Resets << QStringLiteral("自动重连 第 1 次：已连接 127.0.0.1:%1");
    QTest::newRow("refused") << Ending::Refuses << QStringLiteral("自动重连 第 1 次：失败，Code=%1");
}

void tst_ClientOptions::reconnectsUntilStopped()
{
    QFETCH(Ending, ending);
    QFETCH(QString, firstResult);
    control<QCheckBox>("CbAutoReconnect")->setChecked(true);
    // One second, to keep the waits below short.
    control<QSpinBox>("SpinReconnectInterval")->setValue(1);
    auto *button = control<QPushButton>("BtnSend");
    auto *count = control<QLabel>("LblReconnectCount");
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    QVERIFY(peer.listening);
    const quint16 port = ending == Ending::Refuses ? unusedPort() : peer.port();
    // On Linux, where ECONNREFUSED is 111, the text ends in "Code=111".
    if (ending == Ending::Refuses)
        firstResult = firstResult.arg(ECONNREFUSED);
    else
        firstResult = firstResult.arg(port);

    connectClientPage(port);
    if (ending != Ending::Refuses) {
        QTRY_VERIFY(peer.connection());
        LoopbackClient *first = peer.connection();
        if (ending == Ending::Closes)
            first->close();
        else
            first->reset();
        // Another connection, made by the page alone.
        QTRY_VERIFY_WITH_TIMEOUT(peer.connection() != first, 5000);
        // The listener can accept before the page has handled its own side, so the log is read
        // only once sending is enabled.
        QTRY_VERIFY(control<QPushButton>("BtnClientSend")->isEnabled());
        QVERIFY2(clientLog().contains(firstResult), qPrintable(clientLog()));
        QCOMPARE(count->text(), QStringLiteral("已重连 1 次"));
        // Once more: the count goes on.
        peer.connection()->close();
        QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("已重连 2 次"), 5000);
        // Awaited separately, as the count may change before the attempt has its result.
        QTRY_VERIFY(clientLog().contains(QStringLiteral("自动重连 第 2 次：已连接")));
    } else {
        // Failed attempts count too, and a failure must lead to the next attempt just as a lost
        // connection does.
        QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("已重连 2 次"), 5000);
        QTRY_VERIFY(clientLog().contains(QStringLiteral("自动重连 第 2 次：失败")));
        QVERIFY2(clientLog().contains(firstResult), qPrintable(clientLog()));
        // Each attempt, one line with its result.
        QCOMPARE(clientLog().count(QStringLiteral("自动重连 第 1 次")), 1);
    }
    // Waiting or connected, the button reads 断开, and a click stops it all.
    QCOMPARE(button->text(), QStringLiteral("断开"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("连接"));
    const QString stoppedAt = count->text();
    const QString logAt = clientLog();
    // Longer than the interval of one second, so a retry still pending after the click would show
    // in the count and the log.
    QTest::qWait(1500);
    QCOMPARE(count->text(), stoppedAt);
    QCOMPARE(clientLog(), logAt);
    QVERIFY(!control<TClientSocket>("ClientSocket")->Active());
    QVERIFY(!control<TClientSocket>("ClientSocket")->Connecting());
}

void tst_ClientOptions::bindsLocalEnd_data()
{
    QTest::addColumn<QString>("address");
    // Only a flag, because the port itself is picked when the test runs.
    QTest::addColumn<bool>("portOfItsOwn");
    QTest::addColumn<QString>("peerSees");
    QTest::newRow("any, system's port") << QString() << false << QStringLiteral("127.0.0.1");
    QTest::newRow("any, port of its own") << QString() << true << QStringLiteral("127.0.0.1");
    QTest::newRow("address of its own") << QStringLiteral("127.0.0.2") << false << QStringLiteral("127.0.0.2");
    QTest::newRow("both") << QStringLiteral("127.0.0.3") << true << QStringLiteral("127.0.0.3");
}

void tst_ClientOptions::bindsLocalEnd()
{
    QFETCH(QString, address);
    QFETCH(bool, portOfItsOwn);
    QFETCH(QString, peerSees);
    const quint16 localPort = portOfItsOwn ? unusedPort() : 0;
    control<QLineEdit>("EdtLocalAddress")->setText(address);
    control<QLineEdit>("EdtLocalPort")->setText(QString::number(localPort));
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    connectClientPage(peer.port());
    QTRY_VERIFY(peer.connection());
    // Read from the accepted socket, so it shows what the peer sees and not what the page claims.
    const sockaddr_in seen = peerOf(peer.connection()->fd());
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &seen.sin_addr, text, sizeof text);
    QCOMPARE(QString::fromLatin1(text), peerSees);
    // With port 0 the system picks the port, and there is nothing to compare it with.
    if (portOfItsOwn)
        QCOMPARE(ntohs(seen.sin_port), localPort);
}

void tst_ClientOptions::portInUseIsAnEntry_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("listened on") << true;
    // A bound socket holds its port even though it never listens.
    QTest::newRow("bound") << false;
}

void tst_ClientOptions::portInUseIsAnEntry()
{
    QFETCH(bool, listening);
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    // Another socket holds the port: one listening there, or one bound alone.
    LoopbackListener holder;
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 again: the system picks one, and localPortOf() reads it back.
    const LoopbackAddress any(0, "127.0.0.1");
    QVERIFY(bound >= 0 && ::bind(bound, any.get(), any.length) == 0);
    // Both holders exist in either row; this only chooses whose port the page is told to use.
    const quint16 taken = listening ? holder.port() : localPortOf(bound);
    control<QLineEdit>("EdtLocalAddress")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>("EdtLocalPort")->setText(QString::number(taken));
    connectClientPage(peer.port());
    // The end of the entry: code, address, port and the system's text. On Linux EADDRINUSE is 98,
    // so it begins with ";Code=98".
    const QString entryEnd = QStringLiteral(";Code=%1\n 无法绑定本地地址 127.0.0.1:%2：%3")
                                 .arg(EADDRINUSE)
                                 .arg(taken)
                                 .arg(QString::fromLocal8Bit(::strerror(EADDRINUSE)));
    QTRY_VERIFY2(clientLog().contains(entryEnd), qPrintable(clientLog()));
    // The time that follows varies, so the start and the end of the entry are checked apart.
    QVERIFY(clientLog().startsWith(QStringLiteral("Socket Error Info:Time=")));
    QCOMPARE(control<QPushButton>("BtnSend")->text(), QStringLiteral("连接"));
    QVERIFY(!control<TClientSocket>("ClientSocket")->Connecting());
    // Leaves time for a connection made despite the failed bind to reach the peer.
    QTest::qWait(100);
    QVERIFY(!peer.connection());
    ::close(bound);
}

void tst_ClientOptions::localAddressThatIsNone()
{
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    // A name would do for the remote end, but the local end takes only a numeric address and is
    // not looked up.
    control<QLineEdit>("EdtLocalAddress")->setText(QStringLiteral("localhost"));
    connectClientPage(peer.port());
    const QString entryEnd = QStringLiteral(";Code=%1\n 本地地址“localhost”不是 IPv4 或 IPv6 地址：%2")
                                 .arg(EINVAL)
                                 .arg(QString::fromLocal8Bit(::strerror(EINVAL)));
    QTRY_VERIFY2(clientLog().endsWith(entryEnd), qPrintable(clientLog()));
    QCOMPARE(control<QPushButton>("BtnSend")->text(), QStringLiteral("连接"));
    QTest::qWait(100);
    QVERIFY(!peer.connection());
}

void tst_ClientOptions::neverConnectedToItself()
{
    // Bound to the port it connects to, with nobody listening there: the
    // system would connect the socket to itself.
    const quint16 port = unusedPort();
    control<QLineEdit>("EdtLocalAddress")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>("EdtLocalPort")->setText(QString::number(port));
    connectClientPage(port);
    // Reported as a refusal, which is what a connect to a port without a listener normally gives.
    const QString entryEnd = QStringLiteral(";Code=%1\n 连接到了本端自己：目的端口无人侦听").arg(ECONNREFUSED);
    QTRY_VERIFY2(clientLog().endsWith(entryEnd), qPrintable(clientLog()));
    QCOMPARE(control<QPushButton>("BtnSend")->text(), QStringLiteral("连接"));
    // The system did complete a connection, so the page must drop it and not offer to send on it.
    QVERIFY(!control<QPushButton>("BtnClientSend")->isEnabled());
    QVERIFY(!control<TClientSocket>("ClientSocket")->Active());
}

void tst_ClientOptions::socketOptionsAsSet_data()
{
    QTest::addColumn<bool>("noDelay");
    // Seconds, with 0 for keepalive switched off.
    QTest::addColumn<int>("keepAliveIdle");
    QTest::newRow("as at start") << true << 0;
    QTest::newRow("nagle") << false << 0;
    // 7 is far from Linux's default of 7200, so reading it back shows that the page set it.
    QTest::newRow("keepalive") << true << 7;
}

void tst_ClientOptions::socketOptionsAsSet()
{
    QFETCH(bool, noDelay);
    QFETCH(int, keepAliveIdle);
    control<QCheckBox>("CbNoDelay")->setChecked(noDelay);
    control<QCheckBox>("CbKeepAlive")->setChecked(keepAliveIdle > 0);
    if (keepAliveIdle > 0)
        control<QSpinBox>("SpinKeepAliveIdle")->setValue(keepAliveIdle);
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    connectClientPage(peer.port());
    QTRY_VERIFY(peer.connection());
    // The peer's view of the other end is the local end of the page's socket, so it identifies the
    // descriptor. The accepted socket is in this process too, but it is bound to the listener's
    // port and does not match.
    const int fd = descriptorOf(peerOf(peer.connection()->fd()), peer.port());
    QVERIFY(fd >= 0);
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_NODELAY) != 0, noDelay);
    QCOMPARE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE) != 0, keepAliveIdle > 0);
    // The idle time matters only with keepalive on, so the other rows do not look at it.
    if (keepAliveIdle > 0)
        QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), keepAliveIdle);
}

// Unlike the tests without a window, this needs a full QApplication, as it creates widgets.
QTEST_MAIN(tst_ClientOptions)
#include "tst_clientoptions.moc"
