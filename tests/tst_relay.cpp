#include "CustomWinSocket.h"
#include "LoopbackClient.h"
#include "LoopbackListener.h"
#include "Relay.h"
#include "RelayPairsModel.h"
#include "SocketLoopSentinel.h"
#include "UnusedPort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <memory>
#include <sys/socket.h>

namespace {
QByteArray patterned(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 7) % 251);
    return bytes;
}

// How the other end's close comes to a socket that reads only when
// asked, once it has come, what came before it kept in received: 0 for an
// orderly end, the errno of a reset (which the system reports once), or
// ETIMEDOUT when neither comes.
int endAt(LoopbackClient &end)
{
    int seen = ETIMEDOUT;
    const bool came = QTest::qWaitFor(
        [&] {
            char buffer[65536];
            const ssize_t got = ::recv(end.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                end.received.append(buffer, got);
            else if (got == 0)
                seen = 0;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                seen = errno;
            return seen != ETIMEDOUT;
        },
        10000);
    return came ? seen : ETIMEDOUT;
}

// The most a socket's receive buffer grows to: one receive of the relay
// takes everything waiting, so a direction holds its bound and one such
// receive at most.
qint64 largestReceiveBuffer()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/tcp_rmem"));
    if (!file.open(QIODevice::ReadOnly))
        return 6 * 1024 * 1024;
    const QList<QByteArray> values = file.readAll().simplified().split(' ');
    return values.size() == 3 ? values.at(2).toLongLong() : 6 * 1024 * 1024;
}

// The server's end of the next connection target accepts, reading only
// when the test takes; null when none comes.
std::unique_ptr<LoopbackClient> acceptedBy(LoopbackListener &target)
{
    std::unique_ptr<LoopbackClient> server;
    const bool came = QTest::qWaitFor(
        [&] {
            const LoopbackClient::Descriptor fd = target.takePending();
            if (int(fd) >= 0)
                server = std::make_unique<LoopbackClient>(fd);
            return server != nullptr;
        },
        10000);
    return came ? std::move(server) : nullptr;
}
} // namespace

// The relay between a client of the test's own (the device) and a server
// of the test's own (its target), on loopback.
class tst_Relay : public QObject
{
    Q_OBJECT

private slots:
    void bytesBothWays_data();
    void bytesBothWays();
    void halfCloseIsPassedOn_data();
    void halfCloseIsPassedOn();
    void resetIsPassedOn_data();
    void resetIsPassedOn();
    void targetThatCannotBeReached_data();
    void targetThatCannotBeReached();
    void slowReaderHoldsTheOtherSideBack_data();
    void slowReaderHoldsTheOtherSideBack();
    void injection_data();
    void injection();
    void delayAtTheFarEnd();
    void rateAtTheFarEnd();
    void pauseAndResume();
    void pairsListShowsChangedRows();

private:
    // A pair through a relay of its own whose two ends, the device and the
    // server's end, read only when the test takes, once both legs are up.
    struct TakenPair
    {
        LoopbackListener target;
        std::unique_ptr<Relay> relay;
        std::unique_ptr<LoopbackClient> device;
        std::unique_ptr<LoopbackClient> server;
    };
    bool makeTakenPair(TakenPair &pair)
    {
        pair.relay = relayTo(pair.target.port());
        if (!pair.relay)
            return false;
        pair.device = std::make_unique<LoopbackClient>(pair.relay->LocalPort(), LoopbackClient::Reading::WhenTaken);
        pair.server = acceptedBy(pair.target);
        return pair.device->connected && pair.server
            && QTest::qWaitFor(
                   [&] {
                       return pair.relay->PairCount() == 1
                           && pair.relay->PairValues(pair.relay->Pairs().first())->stage == RelayPairStage::Connected;
                   },
                   10000);
    }
    // A relay to server, listening on a port of the system's choice.
    std::unique_ptr<Relay> relayTo(quint16 targetPort, const QString &targetHost = QStringLiteral("127.0.0.1"))
    {
        auto relay = std::make_unique<Relay>();
        relay->setTarget(targetHost, targetPort);
        relay->setLocalPort(0);
        if (relay->setActive(true))
            return nullptr;
        return relay;
    }
    // The device connected through relay and the server's end, once both legs are up.
    bool pairUp(Relay &relay, LoopbackListener &server, LoopbackClient &device)
    {
        Q_UNUSED(device)
        return device.connected && QTest::qWaitFor([&] { return server.connection() != nullptr; }, 10000)
            && QTest::qWaitFor(
                   [&] {
                       return relay.PairCount() == 1
                           && relay.PairValues(relay.Pairs().first())->stage == RelayPairStage::Connected;
                   },
                   10000);
    }
};

void tst_Relay::bytesBothWays_data()
{
    QTest::addColumn<int>("toServer");
    QTest::addColumn<int>("toDevice");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("server");

    const QString v4 = QStringLiteral("127.0.0.1");
    const QString v6 = QStringLiteral("::1");
    QTest::newRow("one byte each way") << 1 << 1 << 1 << v4 << v4;
    QTest::newRow("device only") << 1000 << 0 << 1 << v4 << v4;
    QTest::newRow("server only") << 0 << 1000 << 1 << v4 << v4;
    QTest::newRow("64 KiB both at once") << 65536 << 65536 << 1 << v4 << v4;
    QTest::newRow("8 MiB both at once") << 1024 * 1024 << 1024 * 1024 << 8 << v4 << v4;
    QTest::newRow("many small interleaved") << 17 << 23 << 500 << v4 << v4;
    QTest::newRow("ipv6 device") << 4096 << 4096 << 4 << v6 << v4;
    QTest::newRow("ipv6 server") << 4096 << 4096 << 4 << v4 << v6;
    QTest::newRow("ipv6 both") << 4096 << 4096 << 4 << v6 << v6;
}

void tst_Relay::bytesBothWays()
{
    QFETCH(int, toServer);
    QFETCH(int, toDevice);
    QFETCH(int, blocks);
    QFETCH(QString, device);
    QFETCH(QString, server);
    if ((device.contains(QLatin1Char(':')) || server.contains(QLatin1Char(':'))) && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback");

    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns, 0, server.toLatin1().constData());
    QVERIFY(target.listening);
    const auto relay = relayTo(target.port(), server);
    QVERIFY(relay);
    LoopbackClient client(relay->LocalPort(), LoopbackClient::Reading::AsTheLoopTurns, device.toLatin1().constData());
    QVERIFY(pairUp(*relay, target, client));

    const QByteArray up = patterned(toServer, 'a');
    const QByteArray down = patterned(toDevice, 'z');
    if (!up.isEmpty())
        client.write(up, blocks);
    if (!down.isEmpty())
        target.connection()->write(down, blocks);
    QTRY_COMPARE_WITH_TIMEOUT(target.connection()->received.size(), qsizetype(toServer) * blocks, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(client.received.size(), qsizetype(toDevice) * blocks, 20000);
    QCOMPARE(target.connection()->received, up.repeated(blocks));
    QCOMPARE(client.received, down.repeated(blocks));
    const RelayPairValues values = *relay->PairValues(relay->Pairs().first());
    QCOMPARE(values.forwarded[0], qint64(toServer) * blocks);
    QCOMPARE(values.forwarded[1], qint64(toDevice) * blocks);
    QCOMPARE(values.device.port(), client.localPort());
}

void tst_Relay::halfCloseIsPassedOn_data()
{
    QTest::addColumn<bool>("deviceFirst");
    QTest::newRow("device ends first") << true;
    QTest::newRow("server ends first") << false;
}

void tst_Relay::halfCloseIsPassedOn()
{
    QFETCH(bool, deviceFirst);
    TakenPair pair;
    QVERIFY(makeTakenPair(pair));
    const std::unique_ptr<Relay> &relay = pair.relay;
    LoopbackClient &first = deviceFirst ? *pair.device : *pair.server;
    LoopbackClient &second = deviceFirst ? *pair.server : *pair.device;

    QVERIFY(first.send("last words"));
    first.finish();
    QCOMPARE(endAt(second), 0);
    QCOMPARE(second.received, QByteArray("last words"));
    QCOMPARE(relay->PairValues(relay->Pairs().first())->stage, RelayPairStage::HalfClosed);
    // The other direction still carries bytes, until it ends too.
    QVERIFY(second.send("the answer"));
    second.finish();
    QCOMPARE(endAt(first), 0);
    QCOMPARE(first.received, QByteArray("the answer"));
    QTRY_COMPARE(relay->PairCount(), 0);
}

void tst_Relay::resetIsPassedOn_data()
{
    QTest::addColumn<bool>("byDevice");
    QTest::newRow("device resets") << true;
    QTest::newRow("server resets") << false;
}

void tst_Relay::resetIsPassedOn()
{
    QFETCH(bool, byDevice);
    TakenPair pair;
    QVERIFY(makeTakenPair(pair));
    const std::unique_ptr<Relay> &relay = pair.relay;
    QSignalSpy errors(relay.get(), &Relay::LegError);
    LoopbackClient &resetting = byDevice ? *pair.device : *pair.server;
    LoopbackClient &other = byDevice ? *pair.server : *pair.device;
    resetting.reset();
    QCOMPARE(endAt(other), ECONNRESET);
    QTRY_COMPARE(relay->PairCount(), 0);
    QCOMPARE(errors.size(), 1);
}

void tst_Relay::targetThatCannotBeReached_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("event");
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << int(eeConnect);
    QTest::newRow("does not resolve") << QStringLiteral("nothing.invalid") << int(eeLookup);
}

void tst_Relay::targetThatCannotBeReached()
{
    QFETCH(QString, host);
    QFETCH(int, event);
    const quint16 port = unusedPort();
    const auto relay = relayTo(port, host);
    QVERIFY(relay);
    QSignalSpy errors(relay.get(), &Relay::LegError);
    LoopbackClient device(relay->LocalPort(), LoopbackClient::Reading::WhenTaken);
    QVERIFY(device.connected);
    QTRY_COMPARE(errors.size(), 1);
    const auto error = errors.first().at(2).value<SocketError>();
    QCOMPARE(int(error.event), event);
    QCOMPARE(errors.first().at(1).value<RelayLeg>(), RelayLeg::Target);
    QVERIFY2(error.detail.contains(host + QLatin1Char(':') + QString::number(port)), qPrintable(error.detail));
    // The device's connection is closed, in order.
    QCOMPARE(endAt(device), 0);
    QTRY_COMPARE(relay->PairCount(), 0);
}

void tst_Relay::slowReaderHoldsTheOtherSideBack_data()
{
    QTest::addColumn<bool>("slowServer");
    QTest::newRow("server reads slowly") << true;
    QTest::newRow("device reads slowly") << false;
}

void tst_Relay::slowReaderHoldsTheOtherSideBack()
{
    QFETCH(bool, slowServer);
    TakenPair pair;
    QVERIFY(makeTakenPair(pair));
    const std::unique_ptr<Relay> &relay = pair.relay;
    LoopbackClient &writer = slowServer ? *pair.device : *pair.server;
    LoopbackClient &reader = slowServer ? *pair.server : *pair.device;
    const int direction = slowServer ? 0 : 1;

    // Far more than the kernel's buffers and the relay's bound together.
    const QByteArray block = patterned(1024 * 1024, 'q');
    constexpr int blocks = 64;
    writer.write(block, blocks);
    qint64 mostQueued = 0;
    qint64 forwardedBefore = -1;
    // Until the writer is held: the relay forwards no more while the reader reads nothing.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const RelayPairValues values = *relay->PairValues(relay->Pairs().first());
            mostQueued = std::max(mostQueued, values.queued[direction]);
            const bool still = values.forwarded[direction] == forwardedBefore;
            forwardedBefore = values.forwarded[direction];
            return still && socketLoopPassed();
        },
        20000));
    QVERIFY2(forwardedBefore < qint64(block.size()) * blocks, "the writer was not held back");
    QVERIFY2(mostQueued <= Relay::PairBound + largestReceiveBuffer(), qPrintable(QString::number(mostQueued)));

    QByteArray got;
    QVERIFY(QTest::qWaitFor(
        [&] {
            got += reader.take();
            return got.size() >= qsizetype(block.size()) * blocks;
        },
        60000));
    QCOMPARE(got, block.repeated(blocks));
}

void tst_Relay::injection_data()
{
    QTest::addColumn<RelayDirection>("direction");
    QTest::newRow("to the server") << RelayDirection::ToServer;
    QTest::newRow("to the device") << RelayDirection::ToDevice;
}

void tst_Relay::injection()
{
    QFETCH(RelayDirection, direction);
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    const auto relay = relayTo(target.port());
    QVERIFY(relay);
    LoopbackClient device(relay->LocalPort());
    QVERIFY(pairUp(*relay, target, device));
    LoopbackClient &source = direction == RelayDirection::ToServer ? device : *target.connection();
    LoopbackClient &far = direction == RelayDirection::ToServer ? *target.connection() : device;

    QVERIFY(source.send("before "));
    QTRY_COMPARE(far.received, QByteArray("before "));
    QVERIFY(relay->Inject(relay->Pairs().first(), direction, "\x01\x02"));
    QVERIFY(source.send(" after"));
    QTRY_COMPARE(far.received, QByteArray("before \x01\x02 after"));
}

void tst_Relay::delayAtTheFarEnd()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    const auto relay = relayTo(target.port());
    QVERIFY(relay);
    LoopbackClient device(relay->LocalPort());
    QVERIFY(pairUp(*relay, target, device));
    constexpr int delayMs = 300;
    relay->setShaping(RelayDirection::ToDevice, {delayMs, 0, false});

    QElapsedTimer sent;
    sent.start();
    QVERIFY(target.connection()->send("one"));
    QTRY_COMPARE(device.received, QByteArray("one"));
    const qint64 took = sent.elapsed();
    QVERIFY2(took >= delayMs, qPrintable(QString::number(took)));
    // Order is kept with several chunks held at once.
    for (int i = 0; i < 20; ++i)
        QVERIFY(target.connection()->send(QByteArray::number(i) + ','));
    QByteArray expected("one");
    for (int i = 0; i < 20; ++i)
        expected += QByteArray::number(i) + ',';
    QTRY_COMPARE(device.received, expected);
    // The other direction is untouched.
    QVERIFY(device.send("up"));
    QTRY_COMPARE(target.connection()->received, QByteArray("up"));
}

void tst_Relay::rateAtTheFarEnd()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    const auto relay = relayTo(target.port());
    QVERIFY(relay);
    LoopbackClient device(relay->LocalPort());
    QVERIFY(pairUp(*relay, target, device));
    constexpr qint64 rate = 20000;
    relay->setShaping(RelayDirection::ToServer, {0, rate, false});

    const QByteArray bytes = patterned(rate, 'r');
    QElapsedTimer sent;
    sent.start();
    QVERIFY(device.send(bytes));
    QTRY_COMPARE_WITH_TIMEOUT(target.connection()->received.size(), bytes.size(), 10000);
    const qint64 took = sent.elapsed();
    // A second's worth of bytes takes about a second.
    QVERIFY2(took >= 900 && took <= 1500, qPrintable(QString::number(took)));
    QCOMPARE(target.connection()->received, bytes);
}

void tst_Relay::pauseAndResume()
{
    LoopbackListener target(LoopbackListener::Accepting::AsTheLoopTurns);
    const auto relay = relayTo(target.port());
    QVERIFY(relay);
    LoopbackClient device(relay->LocalPort());
    QVERIFY(pairUp(*relay, target, device));
    relay->setShaping(RelayDirection::ToServer, {0, 0, true});

    QVERIFY(device.send("held"));
    QTRY_COMPARE(relay->PairValues(relay->Pairs().first())->queued[0], qint64(4));
    QVERIFY(socketLoopPassed());
    QVERIFY(target.connection()->received.isEmpty());
    // The other direction still flows.
    QVERIFY(target.connection()->send("down"));
    QTRY_COMPARE(device.received, QByteArray("down"));

    relay->setShaping(RelayDirection::ToServer, {});
    QTRY_COMPARE(target.connection()->received, QByteArray("held"));
    QCOMPARE(relay->PairValues(relay->Pairs().first())->queued[0], qint64(0));
}

void tst_Relay::pairsListShowsChangedRows()
{
    LoopbackListener target;
    const auto relay = relayTo(target.port());
    QVERIFY(relay);
    RelayPairsModel model(relay.get());
    LoopbackClient first(relay->LocalPort());
    LoopbackClient second(relay->LocalPort());
    std::vector<std::unique_ptr<LoopbackClient>> servers;
    for (int i = 0; i < 2; ++i) {
        servers.push_back(acceptedBy(target));
        QVERIFY(servers.back());
    }
    QTRY_COMPARE(model.rowCount(), 2);
    QTRY_COMPARE(model.data(model.index(1, RelayPairsModel::StageColumn)).toString(), QStringLiteral("已连接"));
    QTRY_COMPARE(model.data(model.index(0, RelayPairsModel::StageColumn)).toString(), QStringLiteral("已连接"));
    QCOMPARE(model.data(model.index(0, RelayPairsModel::PortColumn)).toString(), QString::number(first.localPort()));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(second.send("12345"));
    QTRY_COMPARE(model.data(model.index(1, RelayPairsModel::ToServerColumn)).toString(), QStringLiteral("5"));
    // Only the row that changed was told of.
    for (const QList<QVariant> &signal : std::as_const(changed)) {
        QCOMPARE(signal.at(0).toModelIndex().row(), 1);
        QCOMPARE(signal.at(1).toModelIndex().row(), 1);
    }
    // A pair goes once both its ends have closed.
    first.close();
    QTRY_COMPARE(model.data(model.index(0, RelayPairsModel::StageColumn)).toString(), QStringLiteral("半关闭"));
    servers.front()->close();
    QTRY_COMPARE(model.rowCount(), 1);
    QCOMPARE(model.pairAt(0), relay->Pairs().first());
}

QTEST_GUILESS_MAIN(tst_Relay)
#include "tst_relay.moc"
