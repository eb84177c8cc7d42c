/*
 * Checks that start options applied to a freshly created main window show up in its controls. Each
 * data row builds a StartOptions, creates and shows a new window, passes both to ApplyStartOptions
 * and then reads the widgets back by object name. Real sockets on the local machine back the
 * listen, connect and UDP cases, so the captions are compared after actual network calls. One test
 * covers echo, listen and connect; the other covers a UDP port, alone or with a connect.
 */
#include "Application.h"
#include "CommandLine.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>

// What the start options leave in the window, where the separate process
// cannot be looked at: the page shown, the fields filled, the captions.
class tst_StartOptions final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void applied_data();
    void applied();
    void udpApplied_data();
    void udpApplied();

private:
};

void tst_StartOptions::initTestCase()
{
    SetUpApplication();
    // Logs are captured under a cache folder of the tests\' own.
    QStandardPaths::setTestModeEnabled(true);
}

// Qt Test runs this before applied() and calls that once per row. Values are streamed in the order
// the columns were added, and QFETCH looks them up by column name.
void tst_StartOptions::applied_data()
{
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("listen");
    QTest::addColumn<bool>("connect");

    QTest::newRow("none") << false << false << false;
    QTest::newRow("echo") << true << false << false;
    QTest::newRow("listen") << false << true << false;
    QTest::newRow("connect") << false << false << true;
    QTest::newRow("all three") << true << true << true;
}

void tst_StartOptions::applied()
{
    QFETCH(bool, echo);
    QFETCH(bool, listen);
    QFETCH(bool, connect);

    // Port 0 lets the system choose a free port, so the test depends on no fixed number. The peer
    // listens in every row, which lets the last check also prove that no connection was made when
    // none was asked for.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    quint16 listenPort = 0;
    {
        // The probe only finds a free port number. Its scope ends before the window is created,
        // which closes the socket; otherwise the window could not listen on the same port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::AnyIPv4, 0));
        listenPort = probe.serverPort();
    }

    StartOptions options;
    options.echo = echo;
    if (listen)
        options.listenPort = listenPort;
    if (connect)
        options.connectTo = ConnectTarget{QStringLiteral("127.0.0.1"), peer.serverPort()};

    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();

    QWidget &window = *mainWindow;
    window.show();
    ApplyStartOptions(options, window);

    QCOMPARE(control<QCheckBox>(window, "CbReply")->isChecked(), echo);
    QCOMPARE(control<QCheckBox>(window, "CbUdpReply")->isChecked(), echo);
    // No row here sets udpPort, so the UDP button must keep its unbound caption even when echo
    // ticks the UDP reply box.
    QCOMPARE(control<QPushButton>(window, "BtnUdpBind")->text(), QStringLiteral("绑定"));
    QCOMPARE(control<QCheckBox>(window, "CbShowReceiveData")->isChecked(), true);
    QCOMPARE(control<QLineEdit>(window, "EdtServerPort")->text(),
             listen ? QString::number(listenPort) : QStringLiteral("1024"));
    QCOMPARE(control<QPushButton>(window, "BtnListen")->text(),
             listen ? QStringLiteral("关闭") : QStringLiteral("侦听"));
    // Connect decides the page: "listen" stays on TabSheet1, while "all three" ends on TabSheet2.
    QCOMPARE(control<QTabWidget>(window, "PageControl1")->currentWidget(),
             control<QWidget>(window, connect ? "TabSheet2" : "TabSheet1"));
    QCOMPARE(control<QLineEdit>(window, "EdtRemoteAddress")->text(), connect ? QStringLiteral("127.0.0.1") : QString());
    QCOMPARE(control<QLineEdit>(window, "EdtRemotePort")->text(),
             connect ? QString::number(peer.serverPort()) : QStringLiteral("1024"));
    QCOMPARE(control<QPushButton>(window, "BtnSend")->text(),
             connect ? QStringLiteral("断开") : QStringLiteral("连接"));
    // A loopback connect has reached the peer's backlog by the time the
    // click returns, so the peer tells at once whether one was made.
    QCOMPARE(peer.waitForNewConnection(connect ? 10000 : 0), connect);
}

void tst_StartOptions::udpApplied_data()
{
    QTest::addColumn<bool>("connect");
    QTest::newRow("udp") << false;
    QTest::newRow("udp and connect") << true;
}

void tst_StartOptions::udpApplied()
{
    QFETCH(bool, connect);

    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    StartOptions options;
    options.echo = true;
    // The system picks the port, and the page shows which.
    options.udpPort = 0;
    if (connect)
        options.connectTo = ConnectTarget{QStringLiteral("127.0.0.1"), peer.serverPort()};

    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();
    QWidget &window = *mainWindow;
    window.show();
    ApplyStartOptions(options, window);

    // The UDP page is expected in both rows, so it wins over the page that a connect alone would
    // bring up.
    QCOMPARE(control<QTabWidget>(window, "PageControl1")->currentWidget(), control<QWidget>(window, "TabSheetUdp"));
    QVERIFY(control<QCheckBox>(window, "CbUdpReply")->isChecked());
    QVERIFY(control<QCheckBox>(window, "CbReply")->isChecked());
    QCOMPARE(control<QPushButton>(window, "BtnUdpBind")->text(), QStringLiteral("关闭"));
    const QString shown = control<QLineEdit>(window, "EdtUdpPort")->text();
    // toUInt() gives 0 for text that is not a number, so this rejects an empty field as well as a
    // port left at the requested 0.
    QVERIFY(shown.toUInt() > 0);
    QCOMPARE(control<QPushButton>(window, "BtnSend")->text(),
             connect ? QStringLiteral("断开") : QStringLiteral("连接"));
}

QTEST_MAIN(tst_StartOptions)
#include "tst_startoptions.moc"
