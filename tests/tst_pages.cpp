#include "Application.h"
#include "Capture.h"
#include "ClientPage.h"
#include "ClientSocket.h"
#include "EntryField.h"
#include "LoopbackClient.h"
#include "LoopbackListener.h"
#include "MessageBoxCatcher.h"
#include "PeerRegistry.h"
#include "ServerPage.h"
#include "ServerSocket.h"
#include "UdpPage.h"
#include "UdpPeer.h"
#include "UdpSocket.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <memory>

// Each page made alone, without the window: it lays itself out from its own
// form, binds its own controls and works over real sockets on loopback.
class tst_Pages final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void serverPageAloneListensAndEchoes();
    void clientPageAloneConnectsAndSends();
    void udpPageAloneBindsAndReceives();
    void statusShownWhereTheOwnerSays();
    void pagesGoWhileTheirLinksAreUp();
    void floodOfForgedSendersIsBounded();
    void rebindForgetsPeers();
    void destinationsNotHeardAreNotNumbered_data();
    void destinationsNotHeardAreNotNumbered();

private:
    std::unique_ptr<MessageBoxCatcher> m_catcher;
};

void tst_Pages::initTestCase()
{
    SetUpApplication();
    QStandardPaths::setTestModeEnabled(true);
}

void tst_Pages::init()
{
    m_catcher = std::make_unique<MessageBoxCatcher>();
}

void tst_Pages::cleanup()
{
    QCOMPARE(m_catcher->boxes.size(), 0);
    m_catcher.reset();
}

void tst_Pages::serverPageAloneListensAndEchoes()
{
    ServerPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Laid out from its own form: the panel at the top, the logs below it.
    QCOMPARE(control<QWidget>(page, "Panel1")->geometry(), QRect(0, 0, page.width(), 129));
    QCOMPARE(control<QTabWidget>(page, "PageControl2")->geometry().top(), 129);
    QCOMPARE(control<QTabWidget>(page, "PageControl2")->count(), 3);

    page.setEcho(true);
    page.listen(0);
    QVERIFY(page.socket()->Active());
    QCOMPARE(control<QPushButton>(page, "BtnListen")->text(), QStringLiteral("关闭"));
    const quint16 port = page.socket()->LocalPort();
    QCOMPARE(control<QLineEdit>(page, "EdtServerPort")->text(), QString::number(port));

    LoopbackClient client(port);
    QVERIFY(client.connected);
    QTRY_VERIFY(control<QPushButton>(page, "BtnServerSend")->isEnabled());
    QVERIFY(client.send("AB\r\n"));
    QTRY_COMPARE(client.received, QByteArray("AB\r\n"));
    QTRY_COMPARE(control<EntryField>(page, "EdtReceiveCount")->text(), QStringLiteral("4"));
    QTRY_COMPARE(control<QTabWidget>(page, "PageControl2")->tabText(2), QStringLiteral("连接 (1)"));

    page.deactivateSocket();
    QVERIFY(!page.socket()->Active());
}

void tst_Pages::clientPageAloneConnectsAndSends()
{
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    QVERIFY(peer.listening);
    ClientPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.connectTo(QStringLiteral("127.0.0.1"), peer.port());
    QTRY_VERIFY(control<QPushButton>(page, "BtnClientSend")->isEnabled());
    QTRY_VERIFY(peer.connection());

    // The linked fields convert in the page's own window: the focused one.
    auto *text = control<EntryField>(page, "EdtASCII_Client");
    text->setFocus();
    QTRY_COMPARE(page.focusWidget(), text);
    text->setText(QStringLiteral("hi"));
    QCOMPARE(control<EntryField>(page, "EdtHex_Client")->text(), QStringLiteral("6869"));
    control<QPushButton>(page, "BtnClientSend")->click();
    QTRY_COMPARE(peer.connection()->received, QByteArray("hi"));

    page.deactivateSocket();
    QCOMPARE(control<QPushButton>(page, "BtnSend")->text(), QStringLiteral("连接"));
}

void tst_Pages::udpPageAloneBindsAndReceives()
{
    UdpPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.setEcho(true);
    page.bind(0);
    QVERIFY(page.socket()->Active());
    const quint16 port = page.socket()->LocalPort();
    QVERIFY(control<QLabel>(page, "LblUdpStatus")->text().startsWith(QStringLiteral("已绑定 ")));

    UdpPeer peer;
    QVERIFY(peer.isOpen());
    QVERIFY(peer.sendTo(port, "ping"));
    QByteArray back;
    QVERIFY(peer.receive(back));
    QCOMPARE(back, QByteArray("ping"));
    QTRY_COMPARE(control<EntryField>(page, "EdtUdpReceiveCount")->text(), QStringLiteral("4"));
    QTRY_COMPARE(control<QTabWidget>(page, "PageControlUdp")->tabText(2), QStringLiteral("来源 (1)"));
    page.deactivateSocket();
}

void tst_Pages::statusShownWhereTheOwnerSays()
{
    ServerPage page;
    QString shown;
    page.showStatusWith([&shown](const QString &text) { shown = text; });
    page.listen(0);
    LoopbackClient client(page.socket()->LocalPort());
    QVERIFY(client.connected);
    QTRY_COMPARE(shown, QStringLiteral("Connected 127.0.0.1"));
    page.deactivateSocket();
}

// A page deleted with its socket still listening, connected or bound: the
// socket goes after the page's own fields, and its last events reach no
// handler of the page.
void tst_Pages::pagesGoWhileTheirLinksAreUp()
{
    auto server = std::make_unique<ServerPage>();
    server->listen(0);
    LoopbackClient client(server->socket()->LocalPort());
    QVERIFY(client.connected);
    QTRY_VERIFY(control<QPushButton>(*server, "BtnServerSend")->isEnabled());

    auto clientPage = std::make_unique<ClientPage>();
    clientPage->connectTo(QStringLiteral("127.0.0.1"), server->socket()->LocalPort());
    QTRY_VERIFY(control<QPushButton>(*clientPage, "BtnClientSend")->isEnabled());

    auto udp = std::make_unique<UdpPage>();
    udp->bind(0);
    QVERIFY(udp->socket()->Active());

    clientPage.reset();
    server.reset();
    udp.reset();
    QTRY_VERIFY(client.take().isEmpty() && client.closed);
}

// Datagrams each from a sender of its own, as a flood of forged senders
// brings them, in the batches the socket hands over: the page's peers and
// its sources list stop at their bound, the oldest forgotten first, and the
// list's title counts those forgotten.
void tst_Pages::floodOfForgedSendersIsBounded()
{
    UdpPage page;
    page.bind(0);
    QVERIFY(page.socket()->Active());
    const int beyond = 5;
    const int senders = int(UdpPage::MostPeers) + beyond;
    QList<UdpDatagram> batch;
    for (int i = 0; i < senders; ++i) {
        batch.append({SocketAddress(0x0A000000 + quint32(i), 9), QByteArray(1, 'x')});
        if (batch.size() == 1000 || i == senders - 1) {
            emit page.socket()->Received(batch);
            batch.clear();
        }
    }
    QCOMPARE(page.peerRegistry().size(), UdpPage::MostPeers);
    QCOMPARE(page.peerRegistry().forgotten(), quint64(beyond));
    QTRY_COMPARE(control<QTabWidget>(page, "PageControlUdp")->tabText(2),
                 QStringLiteral("来源 (%1，已忘记 %2)").arg(UdpPage::MostPeers).arg(beyond));
    QTRY_COMPARE(control<EntryField>(page, "EdtUdpReceiveCount")->text(), QString::number(senders));
    page.deactivateSocket();
}

// Bound anew, the page has heard nobody yet: its peers and its list start
// empty, and a peer heard before is a new peer with a number of its own.
void tst_Pages::rebindForgetsPeers()
{
    UdpPage page;
    page.bind(0);
    QVERIFY(page.socket()->Active());
    auto *tabs = control<QTabWidget>(page, "PageControlUdp");
    const SocketAddress sender(0x0A000001, 9);
    emit page.socket()->Received({{sender, QByteArray("x")}});
    const std::optional<PeerRegistry::Peer> before = page.peerRegistry().find(sender);
    QVERIFY(before);
    QTRY_COMPARE(tabs->tabText(2), QStringLiteral("来源 (1)"));

    page.BtnUdpBindClick();
    QVERIFY(!page.socket()->Active());
    page.bind(0);
    QVERIFY(page.socket()->Active());
    QCOMPARE(page.peerRegistry().size(), 0);
    QVERIFY(!page.peerRegistry().addressOf(*before));
    QTRY_COMPARE(tabs->tabText(2), QStringLiteral("来源 (0)"));

    emit page.socket()->Received({{sender, QByteArray("y")}});
    const std::optional<PeerRegistry::Peer> after = page.peerRegistry().find(sender);
    QVERIFY(after && *after != *before);
    QCOMPARE(page.peerRegistry().size(), 1);
    QTRY_COMPARE(tabs->tabText(2), QStringLiteral("来源 (1)"));
    page.deactivateSocket();
}

void tst_Pages::destinationsNotHeardAreNotNumbered_data()
{
    QTest::addColumn<bool>("recording");
    QTest::newRow("recording") << true;
    QTest::newRow("not recording") << false;
}

// Sends to destinations that have sent nothing, logged or not: the page's
// peers, those it has heard, stay as they are.
void tst_Pages::destinationsNotHeardAreNotNumbered()
{
    QFETCH(bool, recording);
    UdpPage page;
    page.bind(0);
    QVERIFY(page.socket()->Active());
    control<QCheckBox>(page, "CbUdpShowReceiveData")->setChecked(recording);
    UdpPeer first;
    UdpPeer second;
    for (const UdpPeer *peer : {&first, &second})
        QVERIFY(page.SendDatagram(SocketAddress(0x7F000001, peer->port()), QByteArray("x")));
    QCOMPARE(page.peerRegistry().size(), 0);
    // Logged, each by its destination.
    QCOMPARE(page.capture()->recordCount(), recording ? 2 : 0);
    for (qint64 i = 0; i < page.capture()->recordCount(); ++i) {
        const Capture::Record record = page.capture()->record(i);
        QCOMPARE(record.kind, Capture::Kind::Sent);
        QCOMPARE(page.capture()->sourceText(record.source),
                 QStringLiteral("127.0.0.1:%1").arg((i == 0 ? first : second).port()));
    }
    page.deactivateSocket();
}

QTEST_MAIN(tst_Pages)
#include "tst_pages.moc"
