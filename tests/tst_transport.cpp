#include "ByteTransport.h"
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "ErrorEvent.h"
#include "LingeringClose.h"
#include "LoopbackClient.h"
#include "LoopbackListener.h"
#include "ServerSocket.h"
#include "SocketError.h"
#include "SocketLoopSentinel.h"
#include "TcpTransport.h"

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

constexpr int kRefusedCode = EPROTO;
const QString kRefusedDetail = QStringLiteral("对方拒绝了握手");

// How the test's transport behaves.
struct RecordSettings
{
    int rounds = 0; // round trips of the handshake
    int refuseAt = -1; // the server refuses at this round; -1: never
    qsizetype piece = 100; // the most one receive hands out
    qsizetype heldOutputLimit = 4096; // records it holds unwritten at most
    bool saysOwnEnd = true; // false: cannot say its own address, as when getsockname fails
};

/* A transport of the test's own over a TCP socket, built as a TLS transport
   would be. Its handshake is `rounds` round trips of its own bytes: the
   client sends '?' and the round's number, the server answers '!' and the
   number (or 'x', failing, at refuseAt). Then data goes in records, a length
   byte and up to 200 bytes; a record of length 0 ends the stream, and a
   peer that closes without one has cut it short. It decodes whole reads
   and hands out at most `piece` bytes a receive, holding the rest inside,
   and holds records it has not written yet, as a memory BIO does, writing
   them a block at a time. */
class RecordTransport final : public ByteTransport
{
public:
    static constexpr qsizetype LargestRecord = 200;
    // What one write hands to the system at most, as a record layer writes
    // a record at a time: what it holds beyond that waits for the next.
    static constexpr qsizetype LargestWrite = 16 * 1024;

    RecordTransport(const TransportStart &start, RecordSettings settings)
        : m_tcp(MakeTcpTransport(start)), m_server(start.accepted), m_settings(settings)
    {
        m_writing = !m_server; // the client speaks first
    }

    int descriptor() const override { return m_tcp->descriptor(); }
    SocketAddress localAddress() const override
    {
        return m_settings.saysOwnEnd ? m_tcp->localAddress() : SocketAddress();
    }

    std::uint32_t awaitedEvents(unsigned activities) const override
    {
        std::uint32_t events = 0;
        if (activities & Handshaking)
            events |= m_writing ? EPOLLOUT : EPOLLIN;
        if (activities & Receiving)
            events |= EPOLLIN | EPOLLRDHUP;
        if (activities & (Sending | Ending))
            events |= EPOLLOUT;
        return events;
    }
    unsigned readyActivities(std::uint32_t events) const override { return m_tcp->readyActivities(events); }

    int handshake() override
    {
        while (m_round < m_settings.rounds) {
            const char number = char(m_round);
            if (m_writing) {
                const bool refusing = m_server && m_round == m_settings.refuseAt;
                const char message[2] = {m_server ? (refusing ? 'x' : '!') : '?', number};
                const qsizetype sent = m_tcp->send(message, refusing ? 1 : 2);
                if (sent < 0)
                    return int(sent);
                if (refusing)
                    return refused();
                m_writing = false;
                if (m_server)
                    ++m_round;
                continue;
            }
            char message[2];
            iovec part{message, m_server ? 2U : 1U};
            const qsizetype got = m_tcp->receive(&part, 1);
            if (got <= 0)
                return got == 0 ? -ECONNRESET : int(got);
            if (!m_server && message[0] == 'x')
                return refused();
            if (!m_server) {
                // The answer's number follows at once.
                part = {message + 1, 1};
                if (m_tcp->receive(&part, 1) != 1 || message[0] != '!' || message[1] != number)
                    return -EBADMSG;
                ++m_round;
            } else if (got != 2 || message[0] != '?' || message[1] != number) {
                return -EBADMSG;
            }
            m_writing = true;
        }
        return 0;
    }
    QString failureDetail() const override { return m_failure; }

    qsizetype receive(iovec *parts, int count) override
    {
        if (m_plain.isEmpty()) {
            const int filled = fill();
            if (filled <= 0)
                return filled;
        }
        qsizetype given = 0;
        for (int k = 0; k < count && given < m_plain.size() && given < m_settings.piece; ++k) {
            const qsizetype n =
                std::min({qsizetype(parts[k].iov_len), m_plain.size() - given, m_settings.piece - given});
            std::memcpy(parts[k].iov_base, m_plain.constData() + given, size_t(n));
            given += n;
        }
        m_plain.remove(0, given);
        return given;
    }
    int inputWaiting(std::uint32_t) override
    {
        if (!m_plain.isEmpty())
            return 1;
        return fill();
    }
    bool holdsInput() const override { return !m_plain.isEmpty() || m_ended; }
    int bytesWaiting() const override { return int(m_plain.size()) + std::max(m_tcp->bytesWaiting(), 0); }

    qsizetype send(const char *data, qsizetype count) override
    {
        const iovec part{const_cast<char *>(data), size_t(count)};
        return sendParts(&part, 1);
    }
    qsizetype sendParts(const iovec *parts, int count) override
    {
        if (m_out.size() >= m_settings.heldOutputLimit) {
            const int flushed = flushOutput();
            if (flushed < 0 && flushed != -EAGAIN)
                return flushed;
            if (m_out.size() >= m_settings.heldOutputLimit)
                return -EAGAIN;
        }
        qsizetype taken = 0;
        for (int k = 0; k < count && m_out.size() < m_settings.heldOutputLimit; ++k) {
            const char *bytes = static_cast<const char *>(parts[k].iov_base);
            for (qsizetype done = 0; done < qsizetype(parts[k].iov_len) && m_out.size() < m_settings.heldOutputLimit;) {
                const qsizetype n = std::min(qsizetype(parts[k].iov_len) - done, LargestRecord);
                m_out.append(char(n)).append(bytes + done, n);
                done += n;
                taken += n;
            }
        }
        const int flushed = flushOutput();
        return flushed < 0 && flushed != -EAGAIN ? flushed : taken;
    }
    bool holdsOutput() const override { return !m_out.isEmpty(); }
    int flushOutput() override
    {
        if (m_out.isEmpty())
            return 0;
        const qsizetype sent = m_tcp->send(m_out.constData(), std::min(m_out.size(), LargestWrite));
        if (sent < 0)
            return int(sent);
        m_out.remove(0, sent);
        return m_out.isEmpty() ? 0 : -EAGAIN;
    }
    qint64 bytesUnacknowledged() const override { return m_out.size() + m_tcp->bytesUnacknowledged(); }

    int takePendingError() override { return m_tcp->takePendingError(); }
    bool endsWithOwnBytes() const override { return true; }
    int shutDownSending() override
    {
        if (!m_endQueued)
            m_out.append('\0');
        m_endQueued = true;
        const int flushed = flushOutput();
        return flushed == 0 ? m_tcp->shutDownSending() : flushed;
    }
    void resetOnClose() override { m_tcp->resetOnClose(); }

private:
    int refused()
    {
        m_failure = kRefusedDetail;
        return -kRefusedCode;
    }
    // One read of the socket, decoded: 1 when bytes wait, 0 at the stream's
    // own end, -EAGAIN, or the failure (a close without the end: -EPROTO).
    int fill()
    {
        if (m_ended)
            return 0;
        char block[65536];
        iovec part{block, sizeof block};
        const qsizetype got = m_tcp->receive(&part, 1);
        if (got == 0)
            return -EPROTO;
        if (got < 0)
            return int(got);
        m_raw.append(block, got);
        qsizetype at = 0;
        while (at < m_raw.size() && !m_ended) {
            const qsizetype length = quint8(m_raw[at]);
            if (length == 0) {
                m_ended = true;
                ++at;
            } else if (at + 1 + length <= m_raw.size()) {
                m_plain.append(m_raw.constData() + at + 1, length);
                at += 1 + length;
            } else {
                break;
            }
        }
        m_raw.remove(0, at);
        return !m_plain.isEmpty() ? 1 : m_ended ? 0 : -EAGAIN;
    }

    std::unique_ptr<ByteTransport> m_tcp;
    const bool m_server;
    const RecordSettings m_settings;
    int m_round = 0;
    bool m_writing = false; // the handshake's next step writes
    QString m_failure;
    QByteArray m_raw; // read, not decoded yet
    QByteArray m_plain; // decoded, not received yet
    bool m_ended = false; // the peer's end record has come
    QByteArray m_out; // records not written yet
    bool m_endQueued = false;
};

TransportFactory recordFactory(RecordSettings settings)
{
    return [settings](const TransportStart &start) { return std::make_unique<RecordTransport>(start, settings); };
}

// The bytes a peer of the test's own sends as records.
QByteArray records(const QByteArray &bytes)
{
    QByteArray out;
    for (qsizetype at = 0; at < bytes.size(); at += RecordTransport::LargestRecord) {
        const QByteArray part = bytes.mid(at, RecordTransport::LargestRecord);
        out.append(char(part.size())).append(part);
    }
    return out;
}

// What records carry, and whether the end record came (and nothing after it).
struct Decoded
{
    QByteArray bytes;
    bool ended = false;
    bool whole = true;
};
Decoded decode(const QByteArray &raw)
{
    Decoded decoded;
    qsizetype at = 0;
    while (at < raw.size()) {
        const qsizetype length = quint8(raw[at]);
        if (decoded.ended || at + 1 + length > raw.size()) {
            decoded.whole = false;
            break;
        }
        decoded.ended = length == 0;
        decoded.bytes.append(raw.constData() + at + 1, length);
        at += 1 + length;
    }
    return decoded;
}

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + (i >> 9)) & 0xFF);
    return bytes;
}

QString kindName(TErrorEvent kind)
{
    static const char *const names[] = {"general", "send", "receive", "connect", "disconnect", "accept", "lookup"};
    return QString::fromLatin1(names[kind]);
}

// Every event of a component, in order; what the read events received.
struct Events
{
    void attach(TServerSocket *server)
    {
        QObject::connect(server, &TServerSocket::ClientConnect, [this] { log << QStringLiteral("connect"); });
        QObject::connect(server, &TServerSocket::ClientRead,
                         [this](TCustomWinSocket *s, const QByteArray &chunk) { read(s, chunk); });
        QObject::connect(server, &TServerSocket::ClientDisconnect, [this] { log << QStringLiteral("disconnect"); });
        QObject::connect(server, &TServerSocket::ClientError,
                         [this](TCustomWinSocket *, const SocketError &e) { error(e); });
    }
    void attach(TClientSocket *client)
    {
        QObject::connect(client, &TClientSocket::Connect, [this] { log << QStringLiteral("connect"); });
        QObject::connect(client, &TClientSocket::Read,
                         [this](TCustomWinSocket *s, const QByteArray &chunk) { read(s, chunk); });
        QObject::connect(client, &TClientSocket::Disconnect, [this] { log << QStringLiteral("disconnect"); });
        QObject::connect(client, &TClientSocket::Error, [this](TCustomWinSocket *, const SocketError &e) { error(e); });
    }
    // The log without the read events.
    QStringList withoutReads() const
    {
        QStringList kept = log;
        kept.removeAll(QStringLiteral("read"));
        return kept;
    }

    QStringList log;
    QStringList details;
    QByteArray received;
    bool echo = false;

private:
    void read(TCustomWinSocket *s, const QByteArray &chunk)
    {
        log << QStringLiteral("read");
        received += chunk;
        if (echo)
            s->SendBytes(chunk);
    }
    void error(const SocketError &e)
    {
        log << QStringLiteral("error %1 %2").arg(kindName(e.event)).arg(e.code);
        details << e.detail;
    }
};

// A server whose connections go over the record transport, every event in
// its log, and a peer of the test's own that speaks the records by hand.
struct RecordServer
{
    explicit RecordServer(RecordSettings settings)
    {
        events.attach(&server);
        server.setTransportFactory(recordFactory(settings));
        listening = !server.setActive(true);
    }
    // Connects the peer; whether the server has listed it within the wait.
    bool connectPeer()
    {
        peer.emplace(server.LocalPort(), LoopbackClient::Reading::WhenTaken);
        return peer->connected && QTest::qWaitFor([this] { return server.ActiveConnections() == 1; }, 5000);
    }

    TServerSocket server;
    Events events;
    bool listening = false;
    std::optional<LoopbackClient> peer;
};

// A client whose attempts go over the record transport, every event in its
// log, started towards address and port.
struct RecordClient
{
    RecordClient(RecordSettings settings, const QString &address, quint16 port)
    {
        events.attach(&client);
        client.setTransportFactory(recordFactory(settings));
        client.setAddress(address);
        client.setPort(port);
        started = !client.setActive(true);
    }

    TClientSocket client;
    Events events;
    bool started = false;
};

// What a peer of the test's own has received so far, taken as the loop turns.
QByteArray takenBy(LoopbackClient &peer)
{
    peer.take();
    return peer.received;
}

} // namespace

class tst_Transport final : public QObject
{
    Q_OBJECT

private slots:
    void serverHandshakeStage_data();
    void serverHandshakeStage();
    void clientHandshakeStage();
    void failedHandshake_data();
    void failedHandshake();
    void peerGoneMidHandshake();
    void heldBytesBothWays();
    void heldOutputGoesOut();
    void endOfStream_data();
    void endOfStream();
    void closeSaysItsOwnEnd_data();
    void closeSaysItsOwnEnd();
};

void tst_Transport::serverHandshakeStage_data()
{
    QTest::addColumn<int>("rounds");
    QTest::newRow("one round") << 1;
    QTest::newRow("three rounds") << 3;
}

// An accepted connection is neither listed nor announced while its
// handshake lasts; once over, it is listed as the first accepted, its
// connect event comes, and data goes through the transport both ways.
void tst_Transport::serverHandshakeStage()
{
    QFETCH(int, rounds);
    RecordServer fixture({rounds, -1, 100, 4096});
    QVERIFY(fixture.listening);
    const TServerSocket &server = fixture.server;
    const Events &events = fixture.events;
    LoopbackClient peer(server.LocalPort(), LoopbackClient::Reading::WhenTaken);
    QVERIFY(peer.connected);

    QByteArray answers;
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(socketLoopPassed());
        QCOMPARE(events.log, QStringList());
        QCOMPARE(server.ActiveConnections(), 0);
        QVERIFY(peer.send(QByteArray("?") + char(round)));
        answers += QByteArray("!") + char(round);
        QTRY_COMPARE(takenBy(peer), answers);
    }
    QTRY_COMPARE(events.log, QStringList{QStringLiteral("connect")});
    QCOMPARE(server.ActiveConnections(), 1);
    TCustomWinSocket *socket = server.Connections(0);
    QCOMPARE(socket->AcceptNumber(), 1U);
    QVERIFY(socket->AcceptTime().isValid());

    QVERIFY(peer.send(records("abc")));
    QTRY_COMPARE(events.received, QByteArray("abc"));
    QCOMPARE(socket->SendBytes("xyz"), 3);
    QTRY_COMPARE(takenBy(peer), answers + records("xyz"));
}

// A client's attempt is connecting until its handshake is over: its
// transport speaks first, waits for each answer, and only then does the
// connect event come.
void tst_Transport::clientHandshakeStage()
{
    LoopbackListener listener;
    QVERIFY(listener.listening);
    RecordClient clientFixture({2, -1, 100, 4096}, QStringLiteral("127.0.0.1"), listener.port());
    QVERIFY(clientFixture.started);
    const TClientSocket &client = clientFixture.client;
    const Events &events = clientFixture.events;
    std::optional<LoopbackClient> peer;
    QVERIFY(QTest::qWaitFor([&] { return peer.emplace(listener.takePending()).isOpen(); }, 5000));

    QByteArray hellos;
    for (char round = 0; round < 2; ++round) {
        hellos += QByteArray("?") + round;
        QTRY_COMPARE(takenBy(*peer), hellos);
        QVERIFY(socketLoopPassed());
        QCOMPARE(events.log, QStringList());
        QVERIFY(client.Connecting());
        QVERIFY(!client.Active());
        QVERIFY(peer->send(QByteArray("!") + round));
    }
    QTRY_COMPARE(events.log, QStringList{QStringLiteral("connect")});
    QVERIFY(client.Active());
    QVERIFY(!client.Socket()->Local().isNull());

    QVERIFY(peer->send(records("hi")));
    QTRY_COMPARE(events.received, QByteArray("hi"));
}

void tst_Transport::failedHandshake_data()
{
    QTest::addColumn<int>("refuseAt");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("saysOwnEnd");
    QTest::newRow("first round") << 0 << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("last round") << 2 << QStringLiteral("127.0.0.1") << true;
    // Both of localhost's addresses reach the server: the first one's
    // refusal ends the attempt, whether or not the client's transport can
    // say its own end.
    QTest::newRow("name") << 1 << QStringLiteral("localhost") << true;
    QTest::newRow("name, own end unknown") << 1 << QStringLiteral("localhost") << false;
}

// A handshake that fails is the error event eeConnect with the transport's
// detail, on both ends, and nothing more: no connect event, no disconnect
// event, the server lists nothing, the client is idle again.
void tst_Transport::failedHandshake()
{
    QFETCH(int, refuseAt);
    QFETCH(QString, address);
    QFETCH(bool, saysOwnEnd);
    RecordServer fixture({3, refuseAt, 100, 4096});
    QVERIFY(fixture.listening);
    const TServerSocket &server = fixture.server;
    const Events &serverEvents = fixture.events;
    RecordClient clientFixture({3, -1, 100, 4096, saysOwnEnd}, address, server.LocalPort());
    QVERIFY(clientFixture.started);
    const TClientSocket &client = clientFixture.client;
    const Events &clientEvents = clientFixture.events;

    const QString refused = QStringLiteral("error connect %1").arg(kRefusedCode);
    QTRY_COMPARE(clientEvents.log, QStringList{refused});
    QTRY_COMPARE(serverEvents.log, QStringList{refused});
    QVERIFY(socketLoopPassed());
    QCOMPARE(clientEvents.log, QStringList{refused});
    QCOMPARE(clientEvents.details, QStringList{kRefusedDetail});
    QCOMPARE(serverEvents.log, QStringList{refused});
    QCOMPARE(serverEvents.details, QStringList{kRefusedDetail});
    QCOMPARE(server.ActiveConnections(), 0);
    QVERIFY(!client.Active());
    QVERIFY(!client.Connecting());
    QVERIFY(!client.Socket());
}

// A peer that goes in the middle of the handshake fails it, with the
// error the transport met; the connection was never listed or announced.
void tst_Transport::peerGoneMidHandshake()
{
    RecordServer fixture({2, -1, 100, 4096});
    QVERIFY(fixture.listening);
    LoopbackClient peer(fixture.server.LocalPort(), LoopbackClient::Reading::WhenTaken);
    QVERIFY(peer.connected);
    QVERIFY(peer.send(QByteArray("?\0", 2)));
    QTRY_COMPARE(takenBy(peer), QByteArray("!\0", 2));
    peer.close();
    const QStringList failed{QStringLiteral("error connect %1").arg(ECONNRESET)};
    QTRY_COMPARE(fixture.events.log, failed);
    QVERIFY(socketLoopPassed());
    QCOMPARE(fixture.events.log, failed);
    QCOMPARE(fixture.server.ActiveConnections(), 0);
}

// Input the transport holds inside raises read events by itself, and output
// it holds goes out with nothing queued: a megabyte echoed through records,
// handed out 100 bytes a receive, comes back whole and in order.
void tst_Transport::heldBytesBothWays()
{
    RecordServer fixture({1, -1, 100, 4096});
    QVERIFY(fixture.listening);
    const TServerSocket &server = fixture.server;
    const Events &serverEvents = fixture.events;
    fixture.events.echo = true;
    RecordClient clientFixture({1, -1, 1000, 1024}, QStringLiteral("127.0.0.1"), server.LocalPort());
    QVERIFY(clientFixture.started);
    const TClientSocket &client = clientFixture.client;
    const Events &clientEvents = clientFixture.events;
    QTRY_VERIFY(client.Active());

    const QByteArray bytes = pattern(1024 * 1024);
    QCOMPARE(client.Socket()->SendBytes(bytes), bytes.size());
    QTRY_COMPARE_WITH_TIMEOUT(clientEvents.received.size(), bytes.size(), 30000);
    QVERIFY(clientEvents.received == bytes);
    QCOMPARE(serverEvents.received.size(), bytes.size());
    // Every receive took at most its piece.
    QVERIFY(serverEvents.log.count(QStringLiteral("read")) >= bytes.size() / 100);
    QCOMPARE(serverEvents.withoutReads(), QStringList{QStringLiteral("connect")});
    QCOMPARE(clientEvents.withoutReads(), QStringList{QStringLiteral("connect")});
}

// Output the transport holds inside goes out with the queue drained: the
// connection waits for the readiness to write it, as for queued bytes.
void tst_Transport::heldOutputGoesOut()
{
    RecordServer fixture({0, -1, 100, 256 * 1024});
    QVERIFY(fixture.listening && fixture.connectPeer());
    LoopbackClient &peer = *fixture.peer;

    // More than the system takes while the peer does not read.
    const QByteArray bytes = pattern(16 * 1024 * 1024);
    TCustomWinSocket *socket = fixture.server.Connections(0);
    QCOMPARE(socket->SendBytes(bytes), bytes.size());
    QVERIFY(socket->BytesQueued() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(decode(takenBy(peer)).bytes.size(), bytes.size(), 30000);
    QVERIFY(decode(peer.received).bytes == bytes);
    QCOMPARE(socket->BytesQueued(), 0);
}

void tst_Transport::endOfStream_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("expected");
    const QString connect = QStringLiteral("connect");
    const QString disconnect = QStringLiteral("disconnect");
    QTest::newRow("own end") << QStringLiteral("end") << QStringList{connect, disconnect};
    QTest::newRow("cut short") << QStringLiteral("close")
                               << QStringList{connect, QStringLiteral("error disconnect %1").arg(EPROTO), disconnect};
    QTest::newRow("reset") << QStringLiteral("reset")
                           << QStringList{connect, QStringLiteral("error disconnect %1").arg(ECONNRESET), disconnect};
}

// The end of the stream is the transport's to find: its own end record is
// an orderly close, the socket's end without it a failure.
void tst_Transport::endOfStream()
{
    QFETCH(QString, how);
    QFETCH(QStringList, expected);
    RecordServer fixture({0, -1, 100, 4096});
    QVERIFY(fixture.listening && fixture.connectPeer());
    const Events &events = fixture.events;
    LoopbackClient &peer = *fixture.peer;
    QVERIFY(peer.send(records("last")));
    QTRY_COMPARE(events.received, QByteArray("last"));

    if (how == QLatin1String("end")) {
        QVERIFY(peer.send(QByteArray(1, '\0')));
        peer.finish();
    } else if (how == QLatin1String("close")) {
        peer.finish();
    } else {
        peer.reset();
    }
    QTRY_COMPARE(events.withoutReads(), expected);
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.withoutReads(), expected);
}

void tst_Transport::closeSaysItsOwnEnd_data()
{
    QTest::addColumn<qsizetype>("queued");
    QTest::newRow("nothing queued") << qsizetype(0);
    QTest::newRow("much queued") << qsizetype(16 * 1024 * 1024);
}

// Closing says the end of the stream with the transport's own bytes, after
// everything handed to a send: at once, or from the lingering close while
// the peer is slow to read.
void tst_Transport::closeSaysItsOwnEnd()
{
    QFETCH(qsizetype, queued);
    RecordServer fixture({0, -1, 100, 4096});
    QVERIFY(fixture.listening && fixture.connectPeer());
    LoopbackClient &peer = *fixture.peer;
    const quint64 undeliveredBefore = LingeringClose::undeliveredCount();

    const QByteArray bytes = pattern(queued);
    TCustomWinSocket *socket = fixture.server.Connections(0);
    if (queued > 0) {
        QCOMPARE(socket->SendBytes(bytes), bytes.size());
        QVERIFY(socket->BytesQueued() > 0);
    }
    socket->Close();
    QCOMPARE(LingeringClose::pending(), queued > 0 ? 1 : 0);

    QTRY_VERIFY_WITH_TIMEOUT((takenBy(peer), peer.closed), 30000);
    const Decoded decoded = decode(peer.received);
    QVERIFY(decoded.whole);
    QVERIFY(decoded.ended);
    QVERIFY(decoded.bytes == bytes);
    // The peer ends its side as the transport does.
    QVERIFY(peer.send(QByteArray(1, '\0')));
    peer.close();
    QTRY_COMPARE(LingeringClose::pending(), 0);
    QCOMPARE(LingeringClose::undeliveredCount(), undeliveredBefore);
    QCOMPARE(fixture.events.withoutReads(), (QStringList{QStringLiteral("connect"), QStringLiteral("disconnect")}));
}

QTEST_GUILESS_MAIN(tst_Transport)
#include "tst_transport.moc"
