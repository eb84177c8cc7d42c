#include "Application.h"
#include "Capture.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "LogGutter.h"
#include "LogSave.h"
#include "LogView.h"
#include "LoopbackClient.h"
#include "LoopbackListener.h"
#include "MessageBoxCatcher.h"
#include "Relay.h"
#include "RelayPage.h"
#include "UnusedPort.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A record of the capture as the test reads it back: its kind, source text and bytes.
struct Logged
{
    Capture::Kind kind;
    QString source;
    QByteArray bytes;
};

QList<Logged> trafficOf(const Capture &capture)
{
    QList<Logged> logged;
    for (qint64 i = 0; i < capture.recordCount(); ++i) {
        const Capture::Record record = capture.record(i);
        if (!Capture::isTraffic(record.kind))
            continue;
        const QByteArrayView bytes = capture.bytes(record.offset, record.size);
        logged.append({record.kind, capture.sourceText(record.source), bytes.toByteArray()});
    }
    return logged;
}

// Saves the whole view as shown and gives the file's text.
QString savedAsShown(LogView &view)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    QSignalSpy finished(view.logSave(), &LogSave::finished);
    view.saveTo(path, LogSaveRequest::Content::Shown);
    if (!finished.wait(10000) || !finished.first().first().toBool())
        return QStringLiteral("(not saved)");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(not saved)");
    return QString::fromUtf8(file.readAll());
}

QAction *actionOf(QWidget &view, const QString &text)
{
    for (QAction *action : view.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}
} // namespace

// The relay page made alone, over real sockets on loopback: a device of
// the test's own connects to it, and a server of the test's own is its target.
class tst_RelayPage final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void forwardsAndLogsBothDirections();
    void injectsIntoTheSelectedPairs();
    void filterShowsBothDirectionsOfTheSelected();
    void unreachableTargetIsAnEntry();
    void shapingShownWhileNotNeutral();
    void directionMarkedInEveryState_data();
    void directionMarkedInEveryState();
    void showReceivedSwitchesLoggingOff();
    void statusShownInThePage();
    void connectionEventsOfBothLegs();
    void targetLegBindsLocalEnd();
    void targetLegPortInUseIsAnEntry();

private:
    // The page forwarding to target, with one pair up.
    bool pairUp(RelayPage &page, LoopbackListener &target, LoopbackClient *&device,
                std::unique_ptr<LoopbackClient> &owned)
    {
        page.startRelay(0, QStringLiteral("127.0.0.1"), target.port());
        if (!page.relay()->Active())
            return false;
        owned = std::make_unique<LoopbackClient>(page.relay()->LocalPort());
        device = owned.get();
        return QTest::qWaitFor([&] { return target.connection() != nullptr; }, 10000)
            && QTest::qWaitFor(
                   [&] {
                       const QList<quint64> pairs = page.relay()->Pairs();
                       return pairs.size() == 1
                           && page.relay()->PairValues(pairs.first())->stage == RelayPairStage::Connected;
                   },
                   10000);
    }

    std::unique_ptr<MessageBoxCatcher> m_catcher;
};

void tst_RelayPage::initTestCase()
{
    SetUpApplication();
    QStandardPaths::setTestModeEnabled(true);
}

void tst_RelayPage::init()
{
    m_catcher = std::make_unique<MessageBoxCatcher>();
}

void tst_RelayPage::cleanup()
{
    QCOMPARE(m_catcher->boxes.size(), 0);
    m_catcher.reset();
}

void tst_RelayPage::forwardsAndLogsBothDirections()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    RelayPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Laid out from its own form as the server page is.
    QCOMPARE(control<QWidget>(page, "PanelRelay")->geometry(), QRect(0, 0, page.width(), 129));
    QCOMPARE(control<QTabWidget>(page, "PageControlRelay")->geometry().top(), 129);
    LoopbackClient *device = nullptr;
    std::unique_ptr<LoopbackClient> owned;
    QVERIFY(pairUp(page, target, device, owned));
    QCOMPARE(control<QPushButton>(page, "BtnRelayStart")->text(), QStringLiteral("停止"));
    QCOMPARE(control<QLineEdit>(page, "EdtRelayPort")->text(), QString::number(page.relay()->LocalPort()));

    QVERIFY(device->send("hello"));
    QTRY_COMPARE(target.connection()->received, QByteArray("hello"));
    QVERIFY(target.connection()->send("world!"));
    QTRY_COMPARE(device->received, QByteArray("world!"));
    QTRY_COMPARE(control<EntryField>(page, "EdtRelayReceiveCount")->text(), QStringLiteral("11"));
    QTRY_COMPARE(control<QTabWidget>(page, "PageControlRelay")->tabText(2), QStringLiteral("连接 (1)"));

    // Each direction logged from the leg it came from, in the order forwarded.
    const QString deviceText = QStringLiteral("127.0.0.1:%1").arg(device->localPort());
    const QString targetText = QStringLiteral("127.0.0.1:%1").arg(target.port());
    QTRY_COMPARE(trafficOf(*page.capture()).size(), 2);
    const QList<Logged> logged = trafficOf(*page.capture());
    QCOMPARE(logged[0].source, deviceText);
    QCOMPARE(logged[0].bytes, QByteArray("hello"));
    QCOMPARE(logged[1].source, targetText);
    QCOMPARE(logged[1].bytes, QByteArray("world!"));
    QVERIFY(page.textLog().toPlainText().contains(QStringLiteral("hello")));

    // With the direction shown, → marks what went to the server and ← what came back.
    page.textLog().findChild<QAction *>(QStringLiteral("ShowSentAction"))->trigger();
    page.textLog().viewport()->repaint();
    QTRY_COMPARE(page.textLog().findChild<LogGutter *>()->property("labels").toStringList(),
                 QStringList({QStringLiteral("→"), QStringLiteral("←")}));

    control<QPushButton>(page, "BtnRelayStart")->click();
    QVERIFY(!page.relay()->Active());
    QCOMPARE(control<QPushButton>(page, "BtnRelayStart")->text(), QStringLiteral("开始"));
}

void tst_RelayPage::injectsIntoTheSelectedPairs()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    RelayPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    LoopbackClient *device = nullptr;
    std::unique_ptr<LoopbackClient> owned;
    QVERIFY(pairUp(page, target, device, owned));
    auto *view = control<QTableView>(page, "RelayPairsView");
    QTRY_COMPARE(view->model()->rowCount(), 1);
    view->selectRow(0);
    QCOMPARE(page.SelectedPairs(), page.relay()->Pairs());

    control<EntryField>(page, "EdtRelayHEX")->setText(QStringLiteral("0102"));
    actionOf(*view, QStringLiteral("发往服务器"))->trigger();
    QTRY_COMPARE(target.connection()->received, QByteArray("\x01\x02"));
    control<EntryField>(page, "EdtRelayHEX")->setText(QStringLiteral("41"));
    actionOf(*view, QStringLiteral("发往设备"))->trigger();
    QTRY_COMPARE(device->received, QByteArray("A"));
    // Recorded as sent, each on the leg it went out of.
    const QList<Logged> logged = trafficOf(*page.capture());
    QCOMPARE(logged.size(), 2);
    QCOMPARE(logged[0].kind, Capture::Kind::Sent);
    QCOMPARE(logged[0].source, QStringLiteral("127.0.0.1:%1").arg(target.port()));
    QCOMPARE(logged[1].kind, Capture::Kind::Sent);
    QCOMPARE(logged[1].source, QStringLiteral("127.0.0.1:%1").arg(device->localPort()));

    // 断开并重置: both ends see a reset.
    actionOf(*view, QStringLiteral("断开并重置"))->trigger();
    QTRY_VERIFY(device->closed);
    QTRY_COMPARE(view->model()->rowCount(), 0);
}

// Every pair's target leg has the target's address: the filter still
// shows only the selected pairs' chunks, both ways.
void tst_RelayPage::filterShowsBothDirectionsOfTheSelected()
{
    LoopbackListener target;
    RelayPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.startRelay(0, QStringLiteral("127.0.0.1"), target.port());
    std::vector<std::unique_ptr<LoopbackClient>> devices;
    std::vector<std::unique_ptr<LoopbackClient>> servers;
    for (int i = 0; i < 2; ++i) {
        devices.push_back(std::make_unique<LoopbackClient>(page.relay()->LocalPort()));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const LoopbackClient::Descriptor fd = target.takePending();
                if (int(fd) >= 0)
                    servers.push_back(std::make_unique<LoopbackClient>(fd));
                return servers.size() == size_t(i + 1);
            },
            10000));
        QTRY_COMPARE(page.relay()->PairValues(page.relay()->Pairs().at(i))->stage, RelayPairStage::Connected);
    }
    for (int i = 0; i < 2; ++i) {
        QVERIFY(devices[i]->send(QByteArray("up") + char('0' + i)));
        QVERIFY(servers[i]->send(QByteArray("down") + char('0' + i)));
    }
    QTRY_COMPARE(trafficOf(*page.capture()).size(), 4);
    auto *view = control<QTableView>(page, "RelayPairsView");
    QTRY_COMPARE(view->model()->rowCount(), 2);
    view->selectRow(0);
    actionOf(*view, QStringLiteral("只看所选"))->trigger();
    const QStringList lines = page.textLog().toPlainText().split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("up0")) && lines.contains(QStringLiteral("down0")),
             qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY(!lines.contains(QStringLiteral("up1")) && !lines.contains(QStringLiteral("down1")));
    QTRY_COMPARE(control<QTabWidget>(page, "PageControlRelay")->tabText(2), QStringLiteral("连接 (2) ·筛选"));
}

void tst_RelayPage::unreachableTargetIsAnEntry()
{
    RelayPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const quint16 port = unusedPort();
    page.startRelay(0, QStringLiteral("127.0.0.1"), port);
    LoopbackClient device(page.relay()->LocalPort());
    QVERIFY(device.connected);
    // The device's connection is closed, and the log names the target; no box.
    QTRY_VERIFY(device.closed);
    QTRY_VERIFY(page.textLog().toPlainText().contains(QStringLiteral("目标 127.0.0.1:%1").arg(port)));
}

void tst_RelayPage::shapingShownWhileNotNeutral()
{
    RelayPage page;
    auto *label = control<QLabel>(page, "LblRelayShaping");
    QCOMPARE(label->text(), QString());
    page.setDelay(RelayDirection::ToServer, 2000);
    page.setRate(RelayDirection::ToDevice, 2048);
    QCOMPARE(page.relay()->shaping(RelayDirection::ToServer).delayMs, 2000);
    QCOMPARE(page.relay()->shaping(RelayDirection::ToDevice).bytesPerSecond, qint64(2048));
    QCOMPARE(label->text(), QStringLiteral("设备→服务器 延迟2000ms；服务器→设备 2048B/s"));
    control<QPushButton>(page, "BtnRelayToDevicePause")->click();
    QVERIFY(page.relay()->shaping(RelayDirection::ToDevice).paused);
    QCOMPARE(control<QPushButton>(page, "BtnRelayToDevicePause")->text(), QStringLiteral("继续"));
    page.setDelay(RelayDirection::ToServer, 0);
    page.setRate(RelayDirection::ToDevice, 0);
    control<QPushButton>(page, "BtnRelayToDevicePause")->click();
    QCOMPARE(label->text(), QString());
}

void tst_RelayPage::directionMarkedInEveryState_data()
{
    QTest::addColumn<bool>("sentShown");
    QTest::addColumn<bool>("timeShown");
    QTest::newRow("nothing else") << false << false;
    QTest::newRow("sent shown") << true << false;
    QTest::newRow("time shown") << false << true;
    QTest::newRow("sent and time") << true << true;
}

void tst_RelayPage::directionMarkedInEveryState()
{
    QFETCH(bool, sentShown);
    QFETCH(bool, timeShown);
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    RelayPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    LoopbackClient *device = nullptr;
    std::unique_ptr<LoopbackClient> owned;
    QVERIFY(pairUp(page, target, device, owned));
    LogView &log = page.textLog();
    if (sentShown)
        log.findChild<QAction *>(QStringLiteral("ShowSentAction"))->trigger();
    if (timeShown)
        actionOf(log, QStringLiteral("显示时间"))->trigger();
    QVERIFY(device->send("up"));
    QTRY_COMPARE(target.connection()->received, QByteArray("up"));
    QVERIFY(target.connection()->send("down"));
    QTRY_COMPARE(device->received, QByteArray("down"));
    QTRY_COMPARE(trafficOf(*page.capture()).size(), 2);

    // → for what went to the server, ← for what came back, in the gutter
    // and in what is saved as shown.
    const QString time = timeShown ? QStringLiteral(" \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d") : QString();
    const QRegularExpression labels(QStringLiteral("^→%1\\n←%1$").arg(time));
    QTRY_VERIFY2(labels.match(log.findChild<LogGutter *>()->property("labels").toStringList().join(u'\n')).hasMatch(),
                 qPrintable(log.findChild<LogGutter *>()->property("labels").toStringList().join(u'\n')));
    const QRegularExpression lines(QStringLiteral("^→%1 up\\n←%1 down$").arg(time));
    const QString saved = savedAsShown(log);
    QVERIFY2(lines.match(saved).hasMatch(), qPrintable(saved));
}

void tst_RelayPage::showReceivedSwitchesLoggingOff()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    RelayPage page;
    auto *show = control<QCheckBox>(page, "CbRelayShowReceiveData");
    QCOMPARE(show->text(), QStringLiteral("显示接收到的内容"));
    QVERIFY(show->isChecked());
    LoopbackClient *device = nullptr;
    std::unique_ptr<LoopbackClient> owned;
    QVERIFY(pairUp(page, target, device, owned));
    show->setChecked(false);
    // Forwarded and counted as ever, logged no more.
    QVERIFY(device->send("quiet"));
    QTRY_COMPARE(target.connection()->received, QByteArray("quiet"));
    QVERIFY(target.connection()->send("hush"));
    QTRY_COMPARE(device->received, QByteArray("hush"));
    QTRY_COMPARE(control<EntryField>(page, "EdtRelayReceiveCount")->text(), QStringLiteral("9"));
    auto *view = control<QTableView>(page, "RelayPairsView");
    QTRY_COMPARE(view->model()->rowCount(), 1);
    view->selectRow(0);
    control<EntryField>(page, "EdtRelayHEX")->setText(QStringLiteral("21"));
    actionOf(*view, QStringLiteral("发往服务器"))->trigger();
    QTRY_COMPARE(target.connection()->received, QByteArray("quiet!"));
    QVERIFY(trafficOf(*page.capture()).isEmpty());
    show->setChecked(true);
    QVERIFY(device->send("loud"));
    QTRY_COMPARE(trafficOf(*page.capture()).size(), 1);
    QCOMPARE(trafficOf(*page.capture()).first().bytes, QByteArray("loud"));
}

void tst_RelayPage::statusShownInThePage()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    RelayPage page;
    auto *status = control<QLabel>(page, "LblRelayStatus");
    QCOMPARE(status->text(), QString());
    page.startRelay(0, QStringLiteral("127.0.0.1"), target.port());
    QVERIFY(page.relay()->Active());
    const QString forwarding =
        QStringLiteral("正在转发 %1 → 127.0.0.1:%2").arg(page.relay()->LocalPort()).arg(target.port());
    QCOMPARE(status->text(), forwarding);
    auto device = std::make_unique<LoopbackClient>(page.relay()->LocalPort());
    QVERIFY(device->connected);
    QTRY_VERIFY(target.connection());
    QTRY_VERIFY(status->text().startsWith(QStringLiteral("Connected 127.0.0.1")));
    device->close();
    QTRY_VERIFY(target.connection()->closed);
    target.connection()->close();
    QTRY_VERIFY(page.relay()->Pairs().isEmpty());
    QTRY_COMPARE(status->text(), forwarding);
    control<QPushButton>(page, "BtnRelayStart")->click();
    QCOMPARE(status->text(), QString());
}

void tst_RelayPage::connectionEventsOfBothLegs()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    RelayPage page;
    QAction *events = page.hexLog().findChild<QAction *>(QStringLiteral("show-connection-events"));
    QVERIFY(events && !events->isChecked());
    events->setChecked(true);
    LoopbackClient *device = nullptr;
    std::unique_ptr<LoopbackClient> owned;
    QVERIFY(pairUp(page, target, device, owned));
    const quint16 devicePort = device->localPort();
    QVERIFY(device->send("ping"));
    QTRY_COMPARE(target.connection()->received, QByteArray("ping"));
    device->close();
    QTRY_VERIFY(target.connection()->closed);
    target.connection()->close();
    QTRY_VERIFY(page.relay()->Pairs().isEmpty());
    // Each leg made and ended is a line, the device's leg at the relay's
    // port, the target's at its own end's.
    const quint16 port = page.relay()->LocalPort();
    const QString time = QStringLiteral("\\[连接事件\\] \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    const QString devicePeer = QStringLiteral("127\\.0\\.0\\.1:%1").arg(devicePort);
    const QString targetPeer = QStringLiteral("127\\.0\\.0\\.1:%1").arg(target.port());
    const QString text = page.textLog().toPlainText();
    for (const QString &line :
         {time + QStringLiteral("已连接 %1，本地端口 %2$").arg(devicePeer).arg(port),
          time + QStringLiteral("已连接 %1，本地端口 \\d+$").arg(targetPeer),
          time + QStringLiteral("已断开 %1，本地端口 %2，[^，]+，收 4 字节，发 0 字节$").arg(devicePeer).arg(port),
          time + QStringLiteral("已断开 %1，本地端口 \\d+，[^，]+，收 0 字节，发 4 字节$").arg(targetPeer)}) {
        QVERIFY2(
            QRegularExpression(QStringLiteral("^") + line, QRegularExpression::MultilineOption).match(text).hasMatch(),
            qPrintable(line + QStringLiteral("\n") + text));
    }
}

void tst_RelayPage::targetLegBindsLocalEnd()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    RelayPage page;
    const quint16 localPort = unusedPort();
    control<QLineEdit>(page, "EdtRelayLocalAddress")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>(page, "EdtRelayLocalPort")->setText(QString::number(localPort));
    LoopbackClient *device = nullptr;
    std::unique_ptr<LoopbackClient> owned;
    QVERIFY(pairUp(page, target, device, owned));
    sockaddr_in seen{};
    socklen_t length = sizeof seen;
    QVERIFY(::getpeername(target.connection()->fd(), reinterpret_cast<sockaddr *>(&seen), &length) == 0);
    QCOMPARE(ntohs(seen.sin_port), localPort);
    QCOMPARE(seen.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    QVERIFY(device->send("bound"));
    QTRY_COMPARE(target.connection()->received, QByteArray("bound"));
}

void tst_RelayPage::targetLegPortInUseIsAnEntry()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    LoopbackListener holder;
    RelayPage page;
    control<QLineEdit>(page, "EdtRelayLocalAddress")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>(page, "EdtRelayLocalPort")->setText(QString::number(holder.port()));
    page.startRelay(0, QStringLiteral("127.0.0.1"), target.port());
    QVERIFY(page.relay()->Active());
    LoopbackClient device(page.relay()->LocalPort());
    QVERIFY(device.connected);
    // The device's connection is closed, the entry naming the port; no box.
    QTRY_VERIFY(device.closed);
    const QString named = QStringLiteral("无法绑定本地地址 127.0.0.1:%1：%2")
                              .arg(holder.port())
                              .arg(QString::fromLocal8Bit(::strerror(EADDRINUSE)));
    QTRY_VERIFY2(page.textLog().toPlainText().contains(named), qPrintable(page.textLog().toPlainText()));
    QVERIFY(!target.connection());
}

QTEST_MAIN(tst_RelayPage)
#include "tst_relaypage.moc"
