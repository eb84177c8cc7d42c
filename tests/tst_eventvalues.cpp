#include "ConnectionEvent.h"
#include "CustomWinSocket.h"
#include "ErrorEvent.h"
#include "EventSocket.h"
#include "LoopbackClient.h"
#include "ServerSocket.h"
#include "SocketError.h"
#include "SocketErrorEvent.h"
#include "SocketLoopSentinel.h"

#include <QThread>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <optional>

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + (i >> 8)) & 0xFF);
    return bytes;
}

/* A server whose events reach handlers the way the window's do: each
   through an EventSocket made from the event's values, the error event
   through the window's error adapter (which clears the code). Every event
   goes into one log, in order, with the values it carried. */
struct AdaptedServer
{
    AdaptedServer()
    {
        QObject::connect(&server, &TServerSocket::ClientConnect,
                         [this](TCustomWinSocket *connection, const ConnectionEvent &event) {
                             EventSocket socket(connection, event);
                             log << QStringLiteral("connect");
                             connects << event;
                         });
        QObject::connect(&server, &TServerSocket::ClientRead,
                         [this](TCustomWinSocket *connection, const QByteArray &chunk, const ConnectionEvent &event) {
                             EventSocket socket(connection, event, chunk);
                             log << QStringLiteral("read");
                             reads << event;
                             if (onRead)
                                 onRead(socket);
                             else
                                 received += socket.ReceiveBytes();
                         });
        QObject::connect(&server, &TServerSocket::ClientDisconnect,
                         [this](TCustomWinSocket *connection, const ConnectionEvent &event) {
                             EventSocket socket(connection, event);
                             log << QStringLiteral("disconnect");
                             disconnects << event;
                         });
        QObject::connect(&server, &TServerSocket::ClientError,
                         [this](TCustomWinSocket *, const SocketError &error, const ConnectionEvent &) {
                             RaiseSocketErrorEvent(error, [this](TErrorEvent kind, int &code) {
                                 log << QStringLiteral("error %1").arg(kind == eeSend ? "send" : "other");
                                 code = 0;
                             });
                         });
        listening = !server.setActive(true);
    }

    TServerSocket server;
    bool listening = false;
    QStringList log;
    QList<ConnectionEvent> connects;
    QList<ConnectionEvent> reads;
    QList<ConnectionEvent> disconnects;
    QByteArray received;
    std::function<void(EventSocket &)> onRead; // replaces the default, which keeps the chunk
};

} // namespace

class tst_EventValues final : public QObject
{
    Q_OBJECT

private slots:
    void chunksAsValues_data();
    void chunksAsValues();
    void adapterReceivesOnce();
    void failedSendThroughAdapter_data();
    void failedSendThroughAdapter();
    void snapshotsAfterTraffic_data();
    void snapshotsAfterTraffic();
};

void tst_EventValues::chunksAsValues_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("one byte") << qsizetype(1);
    QTest::newRow("small") << qsizetype(100);
    QTest::newRow("first receive's size") << qsizetype(4096);
    QTest::newRow("into the overflow") << qsizetype(200 * 1024);
    QTest::newRow("past the overflow") << qsizetype(TCustomWinSocket::LargestSingleReceive + 4096);
    QTest::newRow("several megabytes") << qsizetype(3 << 20);
}

// Every read event carries its chunk, the connection's number and ends, and
// its counters after the chunk: together the chunks are every byte sent, in
// order, and each event's received count is the sum of the chunks so far.
// The connect event carries the ends before any byte; the disconnect event
// the totals and how it ended.
void tst_EventValues::chunksAsValues()
{
    QFETCH(qsizetype, size);
    AdaptedServer fixture;
    QVERIFY(fixture.listening);
    std::optional<LoopbackClient> peer(std::in_place, fixture.server.LocalPort(), LoopbackClient::Reading::WhenTaken);
    QVERIFY(peer->connected);
    const quint16 peerPort = peer->localPort();
    QTRY_COMPARE(fixture.connects.size(), 1);
    const QByteArray sent = pattern(size);
    QVERIFY(peer->send(sent));
    peer->close();

    QTRY_COMPARE(fixture.disconnects.size(), 1);
    QCOMPARE(fixture.received, sent);
    QCOMPARE(fixture.log.first(), QStringLiteral("connect"));
    QCOMPARE(fixture.log.last(), QStringLiteral("disconnect"));
    QCOMPARE(fixture.log.count(QStringLiteral("read")), fixture.reads.size());

    const ConnectionEvent &connected = fixture.connects.first();
    QCOMPARE(connected.id, quint64(1));
    QCOMPARE(connected.peer.hostText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(connected.peer.port(), peerPort);
    QCOMPARE(connected.local.port(), fixture.server.LocalPort());
    QVERIFY(connected.acceptMsecs > 0);
    QCOMPARE(connected.counters, ConnectionCounters());
    QCOMPARE(connected.ending, ConnectionEnding::NotYet);

    qint64 counted = 0;
    QByteArray together;
    for (const ConnectionEvent &read : std::as_const(fixture.reads)) {
        QCOMPARE(read.id, connected.id);
        QCOMPARE(read.peer, connected.peer);
        QCOMPARE(read.local, connected.local);
        QCOMPARE(read.acceptMsecs, connected.acceptMsecs);
        QVERIFY(read.counters.received >= counted);
        counted = read.counters.received;
        QCOMPARE(read.counters.sent, qint64(0));
        QCOMPARE(read.counters.queued, qint64(0));
    }
    QCOMPARE(counted, size);

    const ConnectionEvent &ended = fixture.disconnects.first();
    QCOMPARE(ended.id, connected.id);
    QCOMPARE(ended.peer, connected.peer);
    QCOMPARE(ended.counters.received, size);
    QCOMPARE(ended.ending, ConnectionEnding::ClosedByPeer);
}

// The adapter hands over the event's chunk once, by the handlers' names:
// a second receive in the same event finds nothing waiting.
void tst_EventValues::adapterReceivesOnce()
{
    AdaptedServer fixture;
    QVERIFY(fixture.listening);
    QStringList seen;
    fixture.onRead = [&](EventSocket &socket) {
        seen << QString::number(socket.ReceiveLength()) << socket.ReceiveText()
             << QString::number(socket.ReceiveLength()) << QString::fromLatin1(socket.ReceiveBytes())
             << socket.RemoteAddress() << QString::number(socket.AcceptNumber());
    };
    LoopbackClient peer(fixture.server.LocalPort(), LoopbackClient::Reading::WhenTaken);
    QVERIFY(peer.connected);
    QVERIFY(peer.send("hello"));
    QTRY_VERIFY(!seen.isEmpty());
    QCOMPARE(seen, (QStringList{"5", "hello", "0", "", "127.0.0.1", "1"}));
}

void tst_EventValues::failedSendThroughAdapter_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("peer reset") << true;
    QTest::newRow("peer closed") << false;
}

// A send through the adapter that fails raises the error event and then
// the disconnect event inside the call; the handler then finds the
// connection closed, and the read event's own values unchanged.
void tst_EventValues::failedSendThroughAdapter()
{
    QFETCH(bool, reset);
    AdaptedServer fixture;
    QVERIFY(fixture.listening);
    std::optional<LoopbackClient> peer(std::in_place, fixture.server.LocalPort(), LoopbackClient::Reading::WhenTaken);
    QVERIFY(peer->connected);
    QStringList duringFailedSend;
    bool connectedAfter = true;
    qint64 receivedInEvent = -1;
    fixture.onRead = [&](EventSocket &socket) {
        socket.ReceiveBytes();
        if (reset)
            peer->reset();
        else
            peer->close();
        // Against a closed peer the first sends still succeed, until its
        // reset has come back; no turn of the loop meanwhile.
        qint64 result = 0;
        for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
            const qsizetype before = fixture.log.size();
            result = socket.SendBytes(QByteArrayLiteral("ping"));
            if (result < 0)
                duringFailedSend = fixture.log.mid(before);
            else
                QThread::msleep(10);
        }
        connectedAfter = socket.Connected();
        receivedInEvent = socket.Event().counters.received;
        fixture.log << QStringLiteral("read handler ends");
    };
    QVERIFY(peer->send("go"));
    QTRY_VERIFY(fixture.log.contains(QStringLiteral("read handler ends")));
    QCOMPARE(duringFailedSend, (QStringList{"error send", "disconnect"}));
    QVERIFY(!connectedAfter);
    QCOMPARE(receivedInEvent, qint64(2));
    QCOMPARE(fixture.log, (QStringList{"connect", "read", "error send", "disconnect", "read handler ends"}));
    QCOMPARE(fixture.disconnects.first().ending, ConnectionEnding::Failed);
    QVERIFY(socketLoopPassed());
    QCOMPARE(fixture.log.size(), 5);
}

void tst_EventValues::snapshotsAfterTraffic_data()
{
    QTest::addColumn<qsizetype>("first");
    QTest::addColumn<qsizetype>("second");
    QTest::addColumn<bool>("echo");
    QTest::newRow("small, no echo") << qsizetype(10) << qsizetype(5) << false;
    QTest::newRow("small, echoed") << qsizetype(10) << qsizetype(5) << true;
    QTest::newRow("large, echoed") << qsizetype(1 << 20) << qsizetype(300 * 1024) << true;
}

// The server hands over a snapshot of each listed connection whose
// counters changed since it last did, once, and of no other: traffic on
// one connection gives its snapshot alone, and nothing changed gives none.
void tst_EventValues::snapshotsAfterTraffic()
{
    QFETCH(qsizetype, first);
    QFETCH(qsizetype, second);
    QFETCH(bool, echo);
    AdaptedServer fixture;
    QVERIFY(fixture.listening);
    fixture.onRead = [&](EventSocket &socket) {
        const QByteArray chunk = socket.ReceiveBytes();
        fixture.received += chunk;
        if (echo)
            socket.SendBytes(chunk);
    };
    TServerSocket &server = fixture.server;
    LoopbackClient a(server.LocalPort(), LoopbackClient::Reading::AsTheLoopTurns);
    LoopbackClient b(server.LocalPort(), LoopbackClient::Reading::AsTheLoopTurns);
    QTRY_COMPARE(server.ActiveConnections(), 2);
    QVERIFY(socketLoopPassed());
    server.TakeCounterChanges();

    QVERIFY(a.send(pattern(first)));
    QTRY_COMPARE(fixture.received.size(), first);
    if (echo)
        QTRY_COMPARE(a.received.size(), first);
    QVERIFY(socketLoopPassed());
    QList<ConnectionSnapshot> changes = server.TakeCounterChanges();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().id, quint64(1));
    const ConnectionCounters afterFirst{first, echo ? first : 0, 0};
    QCOMPARE(changes.first().counters, afterFirst);
    QVERIFY(server.TakeCounterChanges().isEmpty());

    QVERIFY(b.send(pattern(second)));
    QTRY_COMPARE(fixture.received.size(), first + second);
    if (echo)
        QTRY_COMPARE(b.received.size(), second);
    QVERIFY(socketLoopPassed());
    changes = server.TakeCounterChanges();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().id, quint64(2));
    const ConnectionCounters afterSecond{second, echo ? second : 0, 0};
    QCOMPARE(changes.first().counters, afterSecond);

    // One that has left the list is not handed over.
    QVERIFY(a.send("x"));
    QTRY_COMPARE(fixture.received.size(), first + second + 1);
    a.close();
    QTRY_COMPARE(server.ActiveConnections(), 1);
    QVERIFY(server.TakeCounterChanges().isEmpty());
}

QTEST_GUILESS_MAIN(tst_EventValues)
#include "tst_eventvalues.moc"
