/*
 * Drives TServerSocket and TClientSocket over real loopback connections inside one process, with
 * LoopbackClient and LoopbackListener playing the far ends. An EventLog attached to a component
 * turns its signals into a list of strings, which the tests compare with the expected order,
 * beside the bytes received and the connection counts. Accepts, reads and deferred sends need the
 * Qt event loop to turn, so the QTRY macros, qWaitFor and socketLoopPassed() are what moves the
 * traffic; a plain check made before one of them looks at what a single call has done. The
 * descriptor limit and the Qt message handler are shared by the whole process, so the test that
 * changes them puts them back through guards.
 */
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "DescriptorLimit.h"
#include "ErrorEvent.h"
#include "ErrorReport.h"
#include "LoopbackListener.h"
#include "MessageBox.h"
#include "MessageBoxCatcher.h"
#include "OpenDescriptors.h"
#include "ServerSocket.h"
#include "SocketAddress.h"
#include "SocketError.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"
#include "SocketLoop.h"
#include "SocketLoopSentinel.h"
#include "UnusedPort.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The peers here read only when a test takes what has come, so that one
// can play a device that stops reading.
constexpr LoopbackClient::Reading WhenTaken = LoopbackClient::Reading::WhenTaken;

// The listening descriptor of a server, found by its port: the component
// does not hand it out.
int listenerOf(quint16 port)
{
    // The entries are links named by descriptor number. A socket is neither a plain file nor a
    // directory, so QDir::System is what gets it listed.
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &entry : entries) {
        const int fd = entry.toInt();
        int listening = 0;
        socklen_t length = sizeof listening;
        // Accepted connections have the same local port as their listener, so the port alone would
        // not do: SO_ACCEPTCONN tells them apart. On a descriptor that is no socket getsockopt
        // fails, and the entry is passed over.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening
            && localPortOf(fd) == port)
            return fd;
    }
    // No listener on that port. The caller checks for this before it uses the descriptor.
    return -1;
}

// Indexes the names with the enum's own value, so their order must follow TErrorEvent and the
// value must lie in 0 to 6. The names go into the log entries the tests compare, so changing one
// changes the expected texts.
QString kindName(TErrorEvent kind)
{
    static const char *const names[] = {"general", "send", "receive", "connect", "disconnect", "accept", "lookup"};
    return QString::fromLatin1(names[kind]);
}

// Writes every event of a component into one log, in order. Error handlers
// clear the code unless told otherwise.
class EventLog final
{
public:
    // The lambdas capture this and have no context object, so the connections last as long as the
    // server does. The log must therefore stay at its address for as long as the server can emit.
    void attach(TServerSocket *server)
    {
        QObject::connect(server, &TServerSocket::ClientConnect, [this](TCustomWinSocket *s) {
            // Logged before the hook runs, so a hook that causes further events finds them after
            // its own entry.
            log << QStringLiteral("connect");
            if (onConnect)
                onConnect(s);
        });
        QObject::connect(server, &TServerSocket::ClientRead,
                         [this](TCustomWinSocket *s, const QByteArray &chunk) { read(s, chunk); });
        QObject::connect(server, &TServerSocket::ClientDisconnect, [this, server](TCustomWinSocket *s) {
            log << QStringLiteral("disconnect");
            // Taken inside the handler, to show whether the connection is still counted at that
            // moment: 1 for a lone connection means that it is.
            countsAtDisconnect << server->ActiveConnections();
            if (onDisconnect)
                onDisconnect(s);
        });
        QObject::connect(server, &TServerSocket::ClientError,
                         [this](TCustomWinSocket *, const SocketError &value) { error(value); });
    }

    // Works like the server's overload, but keeps Active() as the handlers see it, since a client
    // has a single connection and no count to record.
    void attach(TClientSocket *client)
    {
        QObject::connect(client, &TClientSocket::Connect, [this, client](TCustomWinSocket *s) {
            log << QStringLiteral("connect");
            activeAtConnect = client->Active();
            if (onConnect)
                onConnect(s);
        });
        QObject::connect(client, &TClientSocket::Read,
                         [this](TCustomWinSocket *s, const QByteArray &chunk) { read(s, chunk); });
        QObject::connect(client, &TClientSocket::Disconnect, [this, client](TCustomWinSocket *s) {
            log << QStringLiteral("disconnect");
            activeAtDisconnect = client->Active();
            if (onDisconnect)
                onDisconnect(s);
        });
        QObject::connect(client, &TClientSocket::Error,
                         [this](TCustomWinSocket *, const SocketError &value) { error(value); });
    }

    // Holds "connect", "read", "disconnect" and "error <kind> <code>", for example "error connect
    // 111", in the order the signals came.
    QStringList log;
    // Filled only while onRead is not set. TCP may split or join what was sent, so the tests
    // compare this sum and not single chunks.
    QByteArray received;
    QList<int> countsAtDisconnect;
    // When false, the code is left as it was, and the failure goes on to the default report, which
    // the tests see as a message box.
    bool clearErrors = true;
    // This flag and the next start as the opposite of what the tests look for, so an event that
    // did not come fails the check instead of passing by default.
    bool activeAtConnect = false;
    bool activeAtDisconnect = true;
    // The hooks may close the connection or stop the component from within; several tests are
    // about just that.
    std::function<void(TCustomWinSocket *)> onConnect;
    // Given the read event's chunk; replaces the default, which keeps it.
    std::function<void(TCustomWinSocket *, const QByteArray &)> onRead;
    std::function<void(TCustomWinSocket *)> onDisconnect;

private:
    // The entry is written in either case, so the number of read events can be counted even when a
    // hook takes the bytes.
    void read(TCustomWinSocket *s, const QByteArray &chunk)
    {
        log << QStringLiteral("read");
        if (onRead)
            onRead(s, chunk);
        else
            received += chunk;
    }

    // As the window takes it: a handler given the code, which it may clear.
    void error(const SocketError &value)
    {
        // The code is passed by reference and is logged before it is cleared, so the entry shows
        // the original code whatever clearErrors says.
        RaiseSocketErrorEvent(value, [this](TErrorEvent kind, int &code) {
            log << QStringLiteral("error %1 %2").arg(kindName(kind)).arg(code);
            if (clearErrors)
                code = 0;
        });
    }
};

// A server listening on a port the system picks, every event in its log,
// and its peers: where most server tests start.
class ListeningServer final
{
public:
    ListeningServer()
    {
        // Attached before the server starts, so that no event can be missed.
        events.attach(&server);
        // setActive returns the failure, if there is one, so an empty result means that the server
        // listens.
        listening = !server.setActive(true);
    }

    // A new peer, once the server has accepted it (or the wait has passed:
    // the caller compares the count).
    LoopbackClient &connectPeer()
    {
        // Remembering the count before the connect lets the wait work for the second and later
        // peers as well as for the first.
        const int before = server.ActiveConnections();
        // A deque keeps references to its elements valid when more are added at the end, so the
        // reference returned here outlives later calls.
        LoopbackClient &peer = peers.emplace_back(server.LocalPort(), WhenTaken);
        // The result is dropped on purpose, since the tests compare ActiveConnections() themselves
        // and get a clearer message from that.
        static_cast<void>(QTest::qWaitFor([&] { return server.ActiveConnections() > before; }, 5000));
        return peer;
    }

    // Members go in reverse order: the peers first, then the server, and last the log that the
    // server's lambdas write into. Keep the log ahead of the server.
    EventLog events;
    TServerSocket server;
    std::deque<LoopbackClient> peers;
    bool listening = false;
};

// A client aimed at a listener of its own, every event in its log, and the
// listener's end once connected: where most client tests start.
class ListenedClient final
{
public:
    ListenedClient()
    {
        // The address and port are set here but the client is not started, so a test can still set
        // its hooks before connectPeer().
        events.attach(&client);
        client.setAddress(QStringLiteral("127.0.0.1"));
        client.setPort(listener.port());
    }

    // Connects and takes the other end; whether both ends are up.
    bool connectPeer()
    {
        // A value from setActive means that the attempt failed inside the call. Otherwise it is
        // pending, and Active() turns true only as the loop turns, which qWaitFor sees to.
        if (client.setActive(true) || !QTest::qWaitFor([&] { return client.Active(); }, 5000))
            return false;
        // The kernel completes the handshake by itself, so the client can be active before the
        // listener has accepted. The connection waits in the backlog until it is taken here.
        peer.emplace(listener.takePending());
        return peer->isOpen();
    }

    // The log stands before the client here too, so it is still there when the client is
    // destroyed.
    LoopbackListener listener;
    EventLog events;
    TClientSocket client;
    // Empty until connectPeer() has succeeded in connecting; the tests verify its result before
    // they use this.
    std::optional<LoopbackClient> peer;
};

// The process's descriptor limit, lowered for a while.
class DescriptorLimit final
{
public:
    // Takes the limit as it is now, so the object must be made before anything lowers it.
    DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    // Restores when a failing QVERIFY leaves the test early too; the tests that follow would
    // otherwise run without free descriptors.
    ~DescriptorLimit() { restore(); }
    // With two copies, the first to go would lift the limit while the other still counts on it.
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

    // No new descriptor can be opened once this returns.
    bool exhaust()
    {
        // dup returns the lowest free number, so each number below it is in use. It needs
        // descriptor 0 to be open and reports failure otherwise.
        const int lowestFree = ::dup(0);
        if (lowestFree < 0)
            return false;
        ::close(lowestFree);
        // Starting from the saved value keeps the hard limit. Lowering that as well could not be
        // undone without privilege.
        rlimit lowered = m_saved;
        // The soft limit is one more than the highest number allowed. With 0 to 11 in use, dup
        // gives 12, and a limit of 12 allows 0 to 11 only. Descriptors already open stay open, but
        // closing one of them makes room for one again.
        lowered.rlim_cur = rlim_t(lowestFree);
        return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

// Atomic, because Qt calls a message handler in whichever thread the message comes from.
QAtomicInt g_descriptorWarnings;
// Set when descriptorsRunOut installs the counting handler, which hands on to it what it does not
// count.
QtMessageHandler g_previousHandler = nullptr;

// Counts the warnings about lost descriptors and swallows them, so that they stay out of the test
// output; other messages go to the handler that was there before. The match is on the beginning of
// the text, so rewording that warning would leave the count at 0.
void countDescriptorWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Out of file descriptors"))) {
        g_descriptorWarnings.ref();
        return;
    }
    g_previousHandler(type, context, message);
}

// The most a TCP receive buffer can grow to (the third field of tcp_rmem).
qint64 largestReceiveBuffer()
{
    // The three fields are minimum, default and maximum, parted by tabs. simplified() turns each
    // run of white space into one space, so "4096 131072 6291456" splits into exactly three, and
    // the last is the answer.
    QFile file(QStringLiteral("/proc/sys/net/ipv4/tcp_rmem"));
    // Without the file, 32 MiB stands in, so the bound built on it in
    // echoToSlowReaderKeepsEveryByte still has a value.
    if (!file.open(QIODevice::ReadOnly))
        return 32 << 20;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() == 3 ? fields[2].toLongLong() : 32 << 20;
}

// The process's resident memory, in bytes.
qint64 residentBytes()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The second field of statm is the resident set counted in pages, hence the product with the
    // page size. -1 says that it could not be read.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// Byte i of the streams the long transfers send.
inline char patternByte(qint64 i)
{
    // The first term repeats every 256 bytes; the second adds one every 2048 bytes, so that
    // neighbouring stretches differ. Byte 0 is 0 and byte 1 is 7, while byte 2048 is 1, because
    // 14336 is a multiple of 256 and 2048 >> 11 is 1. The whole repeats after 512 KiB, so a block
    // lost, doubled or moved within that distance shows.
    return char((i * 7 + (i >> 11)) & 0xFF);
}

// Sends the first total bytes of the pattern on fd, blocking; whether all went.
bool sendPattern(int fd, qint64 total)
{
    QByteArray block(256 * 1024, Qt::Uninitialized);
    // Goes by whole blocks of 256 KiB, so total must be a multiple of that for the count to be
    // exact. The callers pass 96 MiB and 32 MiB.
    for (qint64 offset = 0; offset < total; offset += block.size()) {
        // Filled by the position in the stream and not in the block, so the receiver can check a
        // byte knowing only how many came before it.
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = patternByte(offset + i);
        qsizetype done = 0;
        while (done < block.size()) {
            // A send may take only a part, so done moves on by what was taken. MSG_NOSIGNAL turns
            // a closed peer into an error return; SIGPIPE would end the whole test program.
            const ssize_t n = ::send(fd, block.constData() + done, size_t(block.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            // Also reached when a send timeout set on the descriptor runs out, so a stuck transfer
            // ends with false instead of waiting on.
            if (n <= 0)
                return false;
            done += n;
        }
    }
    return true;
}

} // namespace

// QTest runs the private slots in the order declared here, initTestCase before the others. A slot
// with _data at the end of its name fills the rows for the slot named without it, which then runs
// once for each row.
class tst_Sockets final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void descriptorLimitNote_data();
    void descriptorLimitNote();

    void serverEventsInOrder();
    void serverPeerAddress_data();
    void serverPeerAddress();
    void dataArrivingWithCloseComesFirst();
    void serverPeerReset_data();
    void serverPeerReset();
    void serverSendFails_data();
    void serverSendFails();
    void sendLaterGoesOutAsTheLoopTurns();
    void serverTellsWhichQueueDrained();
    void peerHalfCloseStillGetsQueuedBytes();
    void stopClosesEverythingWithoutEvents();
    void closingOnPurposeSendsQueuedBytes_data();
    void closingOnPurposeSendsQueuedBytes();
    void destroyingClosesWithoutEvents();
    void portInUseFails_data();
    void portInUseFails();
    void portTakenModulo65536();
    void connectionCheckFailureDropsConnection();
    void socketReportsWaitAndCollapse();
    void handlerStopsServer();
    void handlerDestroysServer();
    void modalBoxInReadHandler();
    void connectionClosedUnderItsOwnHandler();
    void listenerErrorReportedOnce();
    void failuresComeBackAsValues();
    void connectionOutlivesHandlersOnTheStack_data();
    void connectionOutlivesHandlersOnTheStack();

    void clientEventsInOrder();
    void clientPeerAddress_data();
    void clientPeerAddress();
    void clientPeerCloses();
    void clientPeerReset();
    void clientRefused();
    void clientRefusedAtOnce();
    void clientEmptyAddress_data();
    void clientEmptyAddress();
    void clientSecondStartReplacesAttempt();
    void clientStopWhileConnecting();
    void clientReadHandlerCloses();

    void echoToSlowReaderKeepsEveryByte();
    void moreWaitingThanOneReceiveIsOneChunk();
    void queueLimitRefusesOnlyThatConnection();
    void oneBlockSharedByEveryQueue();
    void descriptorsRunOut();
    void thousandsOfConnections();
    void goneWatchKeepsItsReportsFromItsSuccessor();
};

// Sets up what the later tests lean on. The descriptor limit is settled first, since
// thousandsOfConnections sizes itself by it and DescriptorLimit saves the value it finds. The
// failure handler stays for the whole run: tests that leave an error code uncleared wait for the
// message box that follows.
void tst_Sockets::initTestCase()
{
    RaiseDescriptorLimit();
    qRegisterMetaType<TErrorEvent>();
    SetSocketFailureHandler(ShowSocketEventErrorReport);
}

// The rows follow from limit - open - 64, with 100000 connections as the point where the note
// falls away. 100076 - 12 - 64 is exactly 100000, so there is no note; 100075 gives 99999 and
// 20000 gives 19924. A limit of 64 would give -12, which is shown as 0.
void tst_Sockets::descriptorLimitNote_data()
{
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<int>("open");
    QTest::addColumn<QString>("note");
    QTest::newRow("fleet fits") << quint64(1048576) << 12 << QString();
    QTest::newRow("just enough") << quint64(100076) << 12 << QString();
    QTest::newRow("one short") << quint64(
        100075) << 12 << "Descriptor limit 100075 (the hard limit): about 99999 connections can be held at once";
    QTest::newRow("hard limit 20000") << quint64(
        20000) << 12 << "Descriptor limit 20000 (the hard limit): about 19924 connections can be held at once";
    QTest::newRow("all in use") << quint64(64) << 12
                                << "Descriptor limit 64 (the hard limit): about 0 connections can be held at once";
}

void tst_Sockets::descriptorLimitNote()
{
    QFETCH(quint64, limit);
    QFETCH(int, open);
    QFETCH(QString, note);
    // Compares the whole text, so a changed wording must be changed in the rows as well. An empty
    // text means that there is nothing to tell.
    QCOMPARE(DescriptorLimitNote(limit, open), note);
}

// Follows one connection through its life: accept, bytes both ways, close by the peer, release.
// The later server tests each look closer at one part of this.
void tst_Sockets::serverEventsInOrder()
{
    TServerSocket server;
    // Declared after the server, so the log is destroyed first. That works only because a server
    // raises no events while it is destroyed, which destroyingClosesWithoutEvents checks.
    EventLog events;
    events.attach(&server);
    QString address;
    // A QPointer turns null when its object is destroyed, which is how the release is seen further
    // down.
    QPointer<TCustomWinSocket> connection;
    events.onConnect = [&](TCustomWinSocket *s) {
        address = s->RemoteAddress();
        connection = s;
    };
    // No port was set, so the system picks one, and LocalPort() is the way to learn which.
    server.setActive(true);
    QVERIFY(server.Active());
    QVERIFY(server.LocalPort() != 0);

    LoopbackClient peer(server.LocalPort(), WhenTaken);
    QVERIFY(peer.isOpen());
    QTRY_COMPARE(server.ActiveConnections(), 1);
    QCOMPARE(events.log, QStringList{QStringLiteral("connect")});
    QCOMPARE(address, QStringLiteral("127.0.0.1"));
    QCOMPARE(server.Connections(0), connection.data());
    // The two ends must agree: the remote port of the connection is the peer's own local port.
    QCOMPARE(connection->RemotePort(), localPortOf(peer.fd()));
    QVERIFY(connection->Connected());

    // The length is given because the data holds a zero byte, where a C string would end. With
    // 0xff and a line end beside it, handling the data as text anywhere on the way would show.
    const QByteArray chunk("AB\r\n\0\xff", 6);
    QVERIFY(peer.send(chunk));
    QTRY_COMPARE(events.received, chunk);

    // The result is the number of bytes accepted. The peer has them only once it reads, hence the
    // waiting check that follows.
    QCOMPARE(connection->SendBytes(QByteArrayLiteral("hello")), 5);
    QTRY_COMPARE(peer.received + peer.take(), QByteArrayLiteral("hello"));

    peer.close();
    QTRY_VERIFY(events.log.contains(QStringLiteral("disconnect")));
    QCOMPARE(events.log.first(), QStringLiteral("connect"));
    QCOMPARE(events.log.last(), QStringLiteral("disconnect"));
    // The six bytes may come in more than one read event, so the test does not fix the number; it
    // asks only that everything between connect and disconnect is a read.
    QCOMPARE(events.log.count(QStringLiteral("read")), events.log.size() - 2);
    // Still counted while its disconnect handler runs, released afterwards.
    QCOMPARE(events.countsAtDisconnect, QList<int>{1});
    // The object is released after the disconnect handler has returned, as the loop turns, so this
    // has to wait.
    QTRY_VERIFY(connection.isNull());
    QCOMPARE(server.ActiveConnections(), 0);
}

// A close must not overtake data. The send and the close happen without a turn of the loop between
// them, so the server finds both waiting at once.
void tst_Sockets::dataArrivingWithCloseComesFirst()
{
    ListeningServer s;
    LoopbackClient &peer = s.connectPeer();
    QCOMPARE(s.server.ActiveConnections(), 1);

    // Sent and closed before the component hears of either.
    const QByteArray last("last words\0", 11);
    QVERIFY(peer.send(last));
    peer.close();

    QTRY_VERIFY(s.events.log.contains(QStringLiteral("disconnect")));
    QCOMPARE(s.events.received, last);
    // The exact list matters here: one read with the eleven bytes, and only then the disconnect.
    QCOMPARE(s.events.log,
             (QStringList{QStringLiteral("connect"), QStringLiteral("read"), QStringLiteral("disconnect")}));
    QTRY_COMPARE(s.server.ActiveConnections(), 0);
}

void tst_Sockets::serverPeerReset_data()
{
    QTest::addColumn<bool>("cleared");
    QTest::newRow("handler clears the code") << true;
    QTest::newRow("handler leaves the code") << false;
}

// A reset by the peer raises an error of the disconnect kind with ECONNRESET, and then the
// disconnect event itself. What the handler does with the code decides only whether a box follows;
// the connection goes in both rows.
void tst_Sockets::serverPeerReset()
{
    QFETCH(bool, cleared);
    MessageBoxCatcher boxes;
    ListeningServer s;
    s.events.clearErrors = cleared;
    LoopbackClient &peer = s.connectPeer();
    QCOMPARE(s.server.ActiveConnections(), 1);
    QPointer<TCustomWinSocket> connection = s.server.Connections(0);

    peer.reset();
    QTRY_COMPARE(s.events.log.size(), 3);
    QCOMPARE(s.events.log,
             (QStringList{QStringLiteral("connect"), QStringLiteral("error disconnect %1").arg(ECONNRESET),
                          QStringLiteral("disconnect")}));
    QTRY_VERIFY(connection.isNull());
    QCOMPARE(s.server.ActiveConnections(), 0);
    if (cleared) {
        QCOMPARE(boxes.texts(), QStringList());
    } else {
        // The box is waited for, since the events may all have run before the report is shown. A
        // single one is expected for a single failure.
        QTRY_COMPARE(boxes.texts().size(), 1);
        QVERIFY2(boxes.texts().first().startsWith(QStringLiteral("Windows socket error: ")),
                 qPrintable(boxes.texts().first()));
        QVERIFY(boxes.texts().first().contains(QStringLiteral("(%1)").arg(ECONNRESET)));
    }
}

void tst_Sockets::serverSendFails_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("peer reset") << true;
    QTest::newRow("peer closed") << false;
}

// The failure is found by SendBytes itself, which raises the error and disconnect events before it
// returns -1. The connection then stays as a closed object until the loop turns.
void tst_Sockets::serverSendFails()
{
    QFETCH(bool, reset);
    ListeningServer s;
    TServerSocket &server = s.server;
    EventLog &events = s.events;
    LoopbackClient &peer = s.connectPeer();
    QCOMPARE(server.ActiveConnections(), 1);
    // A plain pointer is enough here: a closed connection is destroyed only when the loop turns,
    // and nothing below turns it before the last wait.
    TCustomWinSocket *connection = server.Connections(0);
    // Drops the "connect" entry, so the two entries expected later are the error and the
    // disconnect.
    events.log.clear();

    if (reset)
        peer.reset();
    else
        peer.close();

    // No turn of the loop: the failure is met by the send itself. Against a
    // closed peer the first sends still succeed, until its reset has come
    // back; a SIGPIPE would end the test here.
    qint64 result = 0;
    // At most 100 tries of 10 ms each, about a second, for the peer's reset to come back. The
    // sleep blocks the loop on purpose; a QTest wait would let the read side find the close first.
    for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
        result = connection->SendBytes(QByteArrayLiteral("ping"));
        if (result >= 0)
            QCOMPARE(result, 4);
        if (result >= 0)
            QThread::msleep(10);
    }
    QCOMPARE(result, -1);
    QCOMPARE(events.log.size(), 2);
    // Which code comes depends on timing: the first call to meet the reset gets ECONNRESET, and a
    // send on a connection already known as broken gets EPIPE.
    QVERIFY2(events.log.first() == QStringLiteral("error send %1").arg(ECONNRESET)
                 || events.log.first() == QStringLiteral("error send %1").arg(EPIPE),
             qPrintable(events.log.first()));
    QCOMPARE(events.log.last(), QStringLiteral("disconnect"));
    QCOMPARE(events.countsAtDisconnect, QList<int>{1});

    // Closed: further calls do nothing and raise nothing.
    QVERIFY(!connection->Connected());
    QCOMPARE(connection->SendBytes(QByteArrayLiteral("more")), -1);
    // Still listed though closed, because the loop has not turned since. Code that walks the
    // connections must expect such entries.
    QCOMPARE(server.ActiveConnections(), 1);
    QCOMPARE(server.Connections(0), connection);
    QTRY_COMPARE(server.ActiveConnections(), 0);
    // Neither the refused send nor the release has added an event.
    QCOMPARE(events.log.size(), 2);
}

// SendBytesLater only queues and leaves the writing to the loop. That keeps events out of the
// call, so a caller may use it where a nested disconnect would be unwelcome.
void tst_Sockets::sendLaterGoesOutAsTheLoopTurns()
{
    ListeningServer s;
    EventLog &events = s.events;
    LoopbackClient &peer = s.connectPeer();
    QCOMPARE(s.server.ActiveConnections(), 1);
    const QPointer<TCustomWinSocket> connection = s.server.Connections(0);

    // Nothing goes out inside the call, and what is sent after it follows it.
    QCOMPARE(connection->SendBytesLater(QByteArrayLiteral("one")), 3);
    // All three bytes are queued and none are sent, which proves that the call wrote nothing.
    QCOMPARE(connection->BytesQueued(), qint64(3));
    QCOMPARE(connection->BytesSent(), qint64(0));
    // A plain SendBytes has to line up behind what is queued; writing at once would put "two"
    // ahead of "one".
    QCOMPARE(connection->SendBytes(QByteArrayLiteral("two")), 3);
    // The macro evaluates its expression again at each try. The comma first lets the peer read
    // what has come and then compares the total, since a peer of this kind reads only when told
    // to.
    QTRY_COMPARE((peer.take(), peer.received), QByteArrayLiteral("onetwo"));
    QCOMPARE(connection->BytesSent(), qint64(6));

    // A failure is met as the loop turns: its error event, then its disconnect.
    peer.reset();
    // Accepted in full although the peer has reset: the call does not touch the socket, so it
    // cannot know yet.
    QCOMPARE(connection->SendBytesLater(QByteArrayLiteral("lost")), 4);
    QCOMPARE(events.log, QStringList{QStringLiteral("connect")});
    QTRY_COMPARE(events.log.size(), 3);
    // Only the beginning is compared, as the reset may be met by the write or by the read, with a
    // different kind and code.
    QVERIFY2(events.log[1].startsWith(QStringLiteral("error ")), qPrintable(events.log[1]));
    QCOMPARE(events.log[2], QStringLiteral("disconnect"));
    QTRY_VERIFY(connection.isNull());
}

// The first peer stays idle and the second one's queue is used, so a server that named the wrong
// connection would be caught by the number.
void tst_Sockets::serverTellsWhichQueueDrained()
{
    ListeningServer s;
    s.connectPeer();
    LoopbackClient &second = s.connectPeer();
    QTRY_COMPARE(s.server.ActiveConnections(), 2);
    // Connections are listed in the order they were accepted, so index 1 is the second peer.
    TCustomWinSocket *connection = s.server.Connections(1);
    QStringList order;
    QObject::connect(connection, &TCustomWinSocket::queueDrained, &s.server,
                     [&order] { order.append(QStringLiteral("connection")); });
    QObject::connect(&s.server, &TServerSocket::ClientQueueDrained, &s.server,
                     [&order](quint64 number) { order.append(QStringLiteral("server %1").arg(number)); });

    // Said as the queue goes out, by the connection and then by the server
    // with its number, once.
    QCOMPARE(connection->SendBytesLater(QByteArrayLiteral("queued")), 6);
    QTRY_COMPARE((second.take(), second.received), QByteArrayLiteral("queued"));
    // Two entries are awaited, since the peer can hold the bytes before both signals have been
    // delivered.
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order,
             (QStringList{QStringLiteral("connection"), QStringLiteral("server %1").arg(connection->AcceptNumber())}));
}

// The end of the peer's stream means only that it sends no more. The server has to notice it and
// yet hold the close back until its own queue is empty.
void tst_Sockets::peerHalfCloseStillGetsQueuedBytes()
{
    // 16 MiB is meant to be more than the kernel buffers of both ends take, so that a part stays
    // in the queue. The check on queuedAtConnect below makes sure of it.
    const QByteArray big(16 << 20, 'h');
    TServerSocket server;
    EventLog events;
    events.attach(&server);
    qint64 queuedAtConnect = 0;
    events.onConnect = [&](TCustomWinSocket *s) {
        s->SendBytes(big);
        queuedAtConnect = s->BytesQueued();
    };
    server.setActive(true);
    LoopbackClient peer(server.LocalPort(), WhenTaken);
    QTRY_COMPARE(server.ActiveConnections(), 1);
    QVERIFY(queuedAtConnect > 0);

    // The peer stops sending but still reads: the queue goes out in full,
    // and the disconnect event comes after it.
    QCOMPARE(::shutdown(peer.fd(), SHUT_WR), 0);
    QVERIFY(socketLoopPassed());
    // The loop has passed, so the server has had its chance to see the end of the stream, and
    // still there is no disconnect while bytes are queued.
    QCOMPARE(events.log, QStringList{QStringLiteral("connect")});
    // Needs more time than the macro's default, because the peer reads only when the test polls
    // it.
    QTRY_VERIFY_WITH_TIMEOUT((peer.take(), peer.closed), 30000);
    QCOMPARE(peer.received.size(), big.size());
    QVERIFY(peer.received == big);
    QTRY_COMPARE(events.log, (QStringList{QStringLiteral("connect"), QStringLiteral("disconnect")}));
    QTRY_COMPARE(server.ActiveConnections(), 0);
}

void tst_Sockets::closingOnPurposeSendsQueuedBytes_data()
{
    QTest::addColumn<bool>("fromClient");
    QTest::newRow("server stops") << false;
    QTest::newRow("client disconnects") << true;
}

// One body serves both components: each row fills connection and peer in its own way, and the rest
// of the test is the same. The component that is not used is never started.
void tst_Sockets::closingOnPurposeSendsQueuedBytes()
{
    QFETCH(bool, fromClient);
    // Filled with the pattern instead of one letter, so that a lost or swapped stretch is seen and
    // not only a wrong length.
    QByteArray big(24 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = patternByte(i);

    TServerSocket server;
    TClientSocket client;
    LoopbackListener listener;
    std::optional<LoopbackClient> peer;
    TCustomWinSocket *connection = nullptr;
    if (fromClient) {
        client.setAddress(QStringLiteral("127.0.0.1"));
        client.setPort(listener.port());
        client.setActive(true);
        QTRY_VERIFY(client.Active());
        peer.emplace(listener.takePending());
        connection = client.Socket();
    } else {
        server.setActive(true);
        peer.emplace(server.LocalPort(), WhenTaken);
        QTRY_COMPARE(server.ActiveConnections(), 1);
        connection = server.Connections(0);
    }
    QVERIFY(peer->isOpen());
    // The full size is returned although part of it is only queued: the result says what was
    // accepted and not what has left.
    QCOMPARE(connection->SendBytes(big), qint64(big.size()));
    QVERIFY(connection->BytesQueued() > 0);

    // The connection is gone from the component at once; its queue still
    // reaches the peer in full, then an orderly close.
    if (fromClient)
        client.setActive(false);
    else
        server.setActive(false);
    // Checked straight after the call, before the loop turns: stopping does not wait for the queue
    // to go out.
    QVERIFY(!client.Active() && !server.Active());
    QTRY_VERIFY_WITH_TIMEOUT((peer->take(), peer->closed), 30000);
    QCOMPARE(peer->received.size(), big.size());
    QVERIFY(peer->received == big);
}

// Stopping a server is its owner's own act, so the connections close without disconnect events.
// This differs from a client, whose setActive(false) does raise one.
void tst_Sockets::stopClosesEverythingWithoutEvents()
{
    TServerSocket server;
    EventLog events;
    events.attach(&server);
    server.setActive(true);
    const quint16 port = server.LocalPort();

    std::deque<LoopbackClient> peers;
    for (int i = 0; i < 3; ++i)
        peers.emplace_back(port, WhenTaken);
    QTRY_COMPARE(server.ActiveConnections(), 3);
    QList<QPointer<TCustomWinSocket>> connections;
    for (int i = 0; i < 3; ++i) {
        connections << server.Connections(i);
        // Pairs each connection with the peer that made it, which also confirms the order of the
        // list.
        QCOMPARE(connections.last()->RemotePort(), localPortOf(peers[size_t(i)].fd()));
    }
    // Queued bytes do not hold the stop up.
    connections[0]->SendBytes(QByteArray(8 << 20, 'q'));
    // Cleared after the connects, so whatever is in the log at the end was caused by the stop.
    events.log.clear();

    server.setActive(false);
    QVERIFY(!server.Active());
    QCOMPARE(server.ActiveConnections(), 0);
    // Destroyed once the loop turns, as every connection is.
    for (const auto &connection : connections)
        QTRY_VERIFY(connection.isNull());
    for (LoopbackClient &peer : peers)
        QTRY_VERIFY((peer.take(), peer.closed));
    // Another pass of the loop gives a late event the time to arrive; without it the empty log
    // would prove little.
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log, QStringList());

    // The same port again at once, with the closed connections in TIME_WAIT.
    server.setPort(port);
    server.setActive(true);
    // Asking for a fixed port must give that port and not a fresh one.
    QCOMPARE(server.LocalPort(), port);
    LoopbackClient again(port, WhenTaken);
    QTRY_COMPARE(server.ActiveConnections(), 1);
}

// Destroying a component closes its connection as far as the peer can tell, but calls no handler,
// as the owner of the handlers may be going away itself.
void tst_Sockets::destroyingClosesWithoutEvents()
{
    // Declared outside both blocks, so it outlives the components and can show what they did while
    // being destroyed.
    EventLog events;
    std::optional<LoopbackClient> serverPeer;
    {
        TServerSocket server;
        events.attach(&server);
        server.setActive(true);
        serverPeer.emplace(server.LocalPort(), WhenTaken);
        QTRY_COMPARE(server.ActiveConnections(), 1);
    }
    QTRY_VERIFY((serverPeer->take(), serverPeer->closed));

    LoopbackListener listener;
    std::optional<LoopbackClient> clientPeer;
    {
        TClientSocket client;
        events.attach(&client);
        client.setAddress(QStringLiteral("127.0.0.1"));
        client.setPort(localPortOf(listener.fd()));
        client.setActive(true);
        QTRY_VERIFY(client.Active());
        clientPeer.emplace(listener.takePending());
    }
    QTRY_VERIFY((clientPeer->take(), clientPeer->closed));
    QVERIFY(socketLoopPassed());
    // Two connects, one from each component, and no disconnect. A client stopped with
    // setActive(false) would have left one.
    QCOMPARE(events.log, (QStringList{QStringLiteral("connect"), QStringLiteral("connect")}));
}

void tst_Sockets::portInUseFails_data()
{
    QTest::addColumn<int>("reuseAddress");
    QTest::newRow("plain listener") << 0;
    QTest::newRow("listener with SO_REUSEADDR") << 1;
}

// A taken port must come back as a returned failure with the server left inactive, whether or not
// the other listener allows its address to be reused.
void tst_Sockets::portInUseFails()
{
    QFETCH(int, reuseAddress);
    LoopbackListener other(LoopbackListener::Accepting::WhenAsked, reuseAddress);
    QVERIFY(other.listening);

    TServerSocket server;
    server.setPort(localPortOf(other.fd()));
    // A value means failure; an empty optional would mean that the server listens.
    const std::optional<SocketError> failure = server.setActive(true);
    QVERIFY(failure);
    const QString message = failure->text;
    QCOMPARE(failure->code, EADDRINUSE);
    QVERIFY(!server.Active());
    QVERIFY2(message.startsWith(QStringLiteral("Windows socket error: ")), qPrintable(message));
    // Either call may be the one that finds the port taken, so both names are accepted.
    QVERIFY2(message.endsWith(QStringLiteral("on API 'bind'")) || message.endsWith(QStringLiteral("on API 'listen'")),
             qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("(%1)").arg(EADDRINUSE)));
    // The port asked for is kept after the failure, so the owner can show it or try again.
    QCOMPARE(server.Port(), int(localPortOf(other.fd())));

    // A free port afterwards works.
    server.setPort(0);
    server.setActive(true);
    QVERIFY(server.Active());
}

// Only the lower 16 bits of the port reach the socket. With a free port of 40000 the server is
// given 105536: Port() returns 105536 as it was set, and LocalPort() returns the 40000 it is bound
// to.
void tst_Sockets::portTakenModulo65536()
{
    const quint16 port = unusedPort();
    TServerSocket server;
    server.setPort(65536 + port);
    server.setActive(true);
    QCOMPARE(server.Port(), 65536 + port);
    QCOMPARE(server.LocalPort(), port);
}

// A connection check that returns a text rejects the connection: it is closed, the text is shown
// in a box with a full stop added, and no disconnect event follows. An empty optional lets the
// connection through.
void tst_Sockets::connectionCheckFailureDropsConnection()
{
    MessageBoxCatcher boxes;
    TServerSocket server;
    EventLog events;
    events.attach(&server);
    int checks = 0;
    server.setConnectionCheck([&checks](TCustomWinSocket *) -> std::optional<QString> {
        ++checks;
        return QStringLiteral("peer gone");
    });
    server.setActive(true);
    LoopbackClient peer(server.LocalPort(), WhenTaken);

    QTRY_COMPARE(boxes.texts(), QStringList{QStringLiteral("peer gone.")});
    QCOMPARE(server.ActiveConnections(), 0);
    QTRY_VERIFY((peer.take(), peer.closed));
    // The connect event had already run, so a handler may see a connect without a matching
    // disconnect. Bookkeeping done in the connect handler must allow for that.
    QCOMPARE(events.log, QStringList{QStringLiteral("connect")});
    QCOMPARE(checks, 1);

    // The server goes on.
    server.setConnectionCheck(nullptr);
    LoopbackClient next(server.LocalPort(), WhenTaken);
    QTRY_COMPARE(server.ActiveConnections(), 1);
    // With the check removed, the second client was accepted without another box.
    QCOMPARE(boxes.texts().size(), 1);
}

// Reports must not pile up as nested boxes. Those that come while one is open wait, and equal ones
// are then shown together with their number.
void tst_Sockets::socketReportsWaitAndCollapse()
{
    TServerSocket server;
    EventLog events;
    events.attach(&server);
    server.setConnectionCheck([](TCustomWinSocket *) -> std::optional<QString> { return QStringLiteral("peer gone"); });
    server.setActive(true);

    // While the first report is open, its loop accepts five more clients
    // whose handlers fail too; the box stays open until all have.
    MessageBoxCatcher boxes;
    // Filled from inside the box's loop and kept here, so the clients stay open until the test
    // ends.
    std::deque<LoopbackClient> more;
    int mostOpen = 0;
    QElapsedTimer opened;
    // Polled while a box is open; returning true lets the box close. It runs inside the box's own
    // event loop, so the server goes on accepting meanwhile.
    boxes.release = [&]() -> bool {
        int open = 0;
        // Counts the message boxes that are visible now, by adding true as 1. mostOpen keeps the
        // highest number seen at a poll.
        for (QWidget *widget : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox *>(widget) && widget->isVisible();
        mostOpen = std::max(mostOpen, open);
        // True at the first poll only, so the five extra clients are made once, while the first
        // box is open.
        if (!opened.isValid()) {
            opened.start();
            for (int i = 0; i < 5; ++i)
                more.emplace_back(server.LocalPort(), WhenTaken);
        }
        // Six connect entries are the first client and the five others. The ten seconds are a way
        // out, so that a missing event fails a check instead of leaving the box open.
        return events.log.size() >= 6 || opened.hasExpired(10000);
    };
    LoopbackClient first(server.LocalPort(), WhenTaken);

    QTRY_COMPARE(boxes.texts().size(), 2);
    QCOMPARE(events.log.size(), 6);
    QCOMPARE(boxes.texts(),
             (QStringList{QStringLiteral("peer gone."), QStringLiteral("peer gone.\n（同样的错误共 5 次）")}));
    // The second box came after the first had closed and not on top of it.
    QCOMPARE(mostOpen, 1);
    QCOMPARE(server.ActiveConnections(), 0);
}

// Stops the server from a read handler, with the reading connection still on the call stack. The
// object must stay valid but closed until the handler returns, and be destroyed afterwards.
void tst_Sockets::handlerStopsServer()
{
    ListeningServer fixture;
    TServerSocket &server = fixture.server;
    EventLog &events = fixture.events;
    QPointer<TCustomWinSocket> reading;
    // A QVERIFY that fails in here returns from the lambda only; the test is marked as failed, but
    // its body goes on.
    events.onRead = [&](TCustomWinSocket *s, const QByteArray &) {
        reading = s;
        server.setActive(false);
        // The connection outlives the handler that closed it.
        QVERIFY(!s->Connected());
        QCOMPARE(s->SendBytes(QByteArrayLiteral("x")), -1);
    };
    for (int i = 0; i < 3; ++i)
        fixture.connectPeer();
    std::deque<LoopbackClient> &peers = fixture.peers;
    QCOMPARE(server.ActiveConnections(), 3);
    QVERIFY(peers[1].send("data"));

    QTRY_VERIFY(!server.Active());
    QCOMPARE(server.ActiveConnections(), 0);
    QTRY_VERIFY(reading.isNull());
    for (LoopbackClient &peer : peers)
        QTRY_VERIFY((peer.take(), peer.closed));
    // One read and no disconnect: the stop is silent even for the connection whose handler asked
    // for it.
    QCOMPARE(events.log.count(QStringLiteral("read")), 1);
    QCOMPARE(events.log.count(QStringLiteral("disconnect")), 0);
}

// Goes one step further than handlerStopsServer: the sender of the signal is deleted while the
// signal is being delivered.
void tst_Sockets::handlerDestroysServer()
{
    auto *server = new TServerSocket;
    QPointer<TCustomWinSocket> reading;
    bool usableAfterServerGone = false;
    // Takes the first argument alone, which Qt allows a slot to do.
    connect(server, &TServerSocket::ClientRead, this, [&](TCustomWinSocket *s) {
        reading = s;
        // The variable is null before the destructor runs, so nothing reached from the destructor
        // can find a half-destroyed server through it.
        delete std::exchange(server, nullptr);
        // The connection outlives the server, until its handler returns.
        usableAfterServerGone = !s->Connected() && s->SendBytes("x") == -1;
    });
    server->setActive(true);
    LoopbackClient peer(server->LocalPort(), WhenTaken);
    QVERIFY(peer.send("data"));

    QTRY_VERIFY(usableAfterServerGone);
    QTRY_VERIFY(reading.isNull());
    QTRY_VERIFY((peer.take(), peer.closed));
}

// A box opened in a read handler runs its own event loop. Other connections must go on working in
// it, while the connection whose handler waits must not be read again, or its chunks would arrive
// nested and out of order.
void tst_Sockets::modalBoxInReadHandler()
{
    TServerSocket server;
    EventLog events;
    events.attach(&server);
    QByteArray fromA;
    QByteArray fromB;
    int readsOfA = 0;
    // Stays -1 until the box has been let go, so one variable tells both whether that happened and
    // how many reads A had by then.
    int readsOfAWhileBoxOpen = -1;
    TCustomWinSocket *a = nullptr;
    events.onConnect = [&](TCustomWinSocket *s) {
        // The first to connect is A. The test waits for that connection before it lets B connect.
        if (!a)
            a = s;
    };
    events.onRead = [&](TCustomWinSocket *s, const QByteArray &chunk) {
        if (s != a) {
            fromB += chunk;
            return;
        }
        ++readsOfA;
        // Added before the box opens, so A's bytes stay in order even though the handler is held
        // up.
        fromA += chunk;
        // The handler itself waits in a modal box, its read still on the stack.
        if (readsOfA == 1)
            ShowMessageBox(QStringLiteral("stop and show"), QStringLiteral("caption"), QMessageBox::Information);
    };

    MessageBoxCatcher boxes;
    std::optional<LoopbackClient> peerA;
    std::optional<LoopbackClient> peerB;
    QElapsedTimer opened;
    // Runs inside the box's own loop, which the read handler of A waits in:
    // A sends more, B connects and sends. B's events come through, A gets
    // no nested read.
    boxes.release = [&]() -> bool {
        if (!opened.isValid()) {
            opened.start();
            peerA->send(" second");
            peerB.emplace(server.LocalPort(), WhenTaken);
            peerB->send("from B");
        }
        // B's bytes have come through while the box is open, or the time is up. The reads of A are
        // noted before the box closes, because the held bytes are delivered soon after.
        if (fromB == "from B" || opened.hasExpired(10000)) {
            readsOfAWhileBoxOpen = readsOfA;
            return true;
        }
        return false;
    };
    server.setActive(true);
    peerA.emplace(server.LocalPort(), WhenTaken);
    QTRY_COMPARE(server.ActiveConnections(), 1);
    QVERIFY(peerA->send("first"));

    QTRY_VERIFY(readsOfAWhileBoxOpen >= 0);
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("stop and show")});
    QCOMPARE(fromB, QByteArrayLiteral("from B"));
    // A sent more while the box was open, so a count of 2 would mean that its read handler had
    // been entered a second time.
    QCOMPARE(readsOfAWhileBoxOpen, 1);
    // Once the handler has returned, A's held bytes come in.
    QTRY_COMPARE(fromA, QByteArrayLiteral("first second"));
    QCOMPARE(server.ActiveConnections(), 2);
}

// The connection fails while its own read handler waits in a box. Error and disconnect events run
// in the box's loop, below the read on the stack, and the release has to wait until that read has
// returned.
void tst_Sockets::connectionClosedUnderItsOwnHandler()
{
    TServerSocket server;
    EventLog events;
    events.attach(&server);
    std::optional<LoopbackClient> peer;
    QPointer<TCustomWinSocket> connection;
    bool usableAfterBox = false;
    int countAfterBox = -1;
    events.onRead = [&](TCustomWinSocket *s, const QByteArray &) {
        connection = s;
        ShowMessageBox(QStringLiteral("wait"), QStringLiteral("caption"), QMessageBox::Information);
        // Closed and its disconnect event run meanwhile, yet still here.
        usableAfterBox = !connection.isNull() && !s->Connected() && s->SendBytes("late") == -1;
        // Expected to be 1: a connection that is waiting for its release is still counted.
        countAfterBox = server.ActiveConnections();
    };

    MessageBoxCatcher boxes;
    QElapsedTimer opened;
    boxes.release = [&]() -> bool {
        if (!opened.isValid()) {
            opened.start();
            // The reset leads to a failed send in the loop below, which raises the events; the
            // test does not have to wait for the read side to find it.
            peer->reset();
            // The send fails inside the box's loop: error and disconnect
            // events, and a release asked for while the read is on the stack.
            for (int i = 0; i < 100 && connection->SendBytes("x") >= 0; ++i)
                QThread::msleep(5);
        }
        // The box stays open for 100 ms after the failure. The loop turns in that time, so a
        // release that did not wait for the handler would take place and show.
        return opened.hasExpired(100);
    };
    server.setActive(true);
    peer.emplace(server.LocalPort(), WhenTaken);
    QTRY_COMPARE(server.ActiveConnections(), 1);
    QVERIFY(peer->send("go"));

    QTRY_VERIFY(countAfterBox >= 0);
    QVERIFY(usableAfterBox);
    QCOMPARE(countAfterBox, 1);
    // The four are connect, read, error and disconnect. The last two ran while the read was still
    // in progress.
    QCOMPARE(events.log.size(), 4);
    QCOMPARE(events.log.at(1), QStringLiteral("read"));
    QVERIFY(events.log.at(2).startsWith(QStringLiteral("error send ")));
    QCOMPARE(events.log.at(3), QStringLiteral("disconnect"));
    QTRY_VERIFY(connection.isNull());
    QCOMPARE(server.ActiveConnections(), 0);
}

// A lasting fault of the listener must give one report and not one for each retry. With an
// interval of 0 the retries come as fast as they can, which makes a repeated report easy to catch.
void tst_Sockets::listenerErrorReportedOnce()
{
    MessageBoxCatcher boxes;
    TServerSocket server;
    // Tried again at every turn of the loop.
    server.setRetryInterval(std::chrono::milliseconds(0));
    server.setActive(true);
    // The test has to reach behind the component to break its listener, so it looks the descriptor
    // up by port.
    const int listener = listenerOf(server.LocalPort());
    QVERIFY(listener >= 0);

    // Linux takes a listening socket out of listening on shutdown(); from
    // then on accept() fails with EINVAL and epoll reports a hang-up.
    QCOMPARE(::shutdown(listener, SHUT_RD), 0);
    QTRY_COMPARE(boxes.texts().size(), 1);
    QCOMPARE(boxes.texts().first(), QStringLiteral("Asynchronous socket error %1.").arg(EINVAL));
    // The error lasts, the retries go on, and nothing more is reported:
    // each sentinel passes a few turns of the loop, each with its retry.
    for (int i = 0; i < 3; ++i)
        QVERIFY(socketLoopPassed());
    QCOMPARE(boxes.texts().size(), 1);
    // The server still counts as active with a broken listener, since it goes on trying; only
    // setActive(false) ends that.
    QVERIFY(server.Active());
    server.setActive(false);
    QVERIFY(!server.Active());
}

// Follows a failure along its three ways out: as the return value of setActive, through events
// raised inside the call, and through an event raised later from the loop. The code, the API name
// and the text are checked on each.
void tst_Sockets::failuresComeBackAsValues()
{
    // A call that fails returns the failure: what failed, the code, the text.
    LoopbackListener other;
    TServerSocket server;
    server.setPort(other.port());
    std::optional<SocketError> failure;
    // The macro runs the assignment as its tested expression, so failure is set by this line as
    // well.
    QVERIFY_THROWS_NO_EXCEPTION(failure = server.setActive(true));
    QVERIFY(failure);
    QCOMPARE(failure->code, EADDRINUSE);
    const QString api = QString::fromLatin1(failure->api);
    QVERIFY2(api == QStringLiteral("bind") || api == QStringLiteral("listen"), qPrintable(api));
    // The system's own message is put in by strerror, so the check works under another locale.
    // Passing both arguments to one arg() call fills them in a single pass, and a percent sign in
    // the message cannot be taken for a place marker.
    QCOMPARE(failure->text,
             QStringLiteral("Windows socket error: %1 (98), on API '%2'")
                 .arg(QString::fromLocal8Bit(strerror(EADDRINUSE)), api));
    QVERIFY(!server.Active());

    // An error event carries its failure; nothing is thrown, whatever the
    // handler does, and the disconnect event follows inside the call.
    TClientSocket client;
    QList<SocketError> errors;
    QStringList events;
    connect(&client, &TClientSocket::Error, this, [&](TCustomWinSocket *, const SocketError &error) {
        errors.append(error);
        events << QStringLiteral("error");
    });
    connect(&client, &TClientSocket::Disconnect, this,
            [&](TCustomWinSocket *) { events << QStringLiteral("disconnect"); });
    // Only a port is set and no address, so the attempt fails at the lookup, before there is a
    // socket to connect.
    client.setPort(1024);
    QVERIFY_THROWS_NO_EXCEPTION(failure = client.setActive(true));
    // Nothing is returned, because the failure has already gone out through the events; returning
    // it too would report it twice.
    QVERIFY(!failure);
    QCOMPARE(events, (QStringList{QStringLiteral("error"), QStringLiteral("disconnect")}));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().event, eeLookup);
    QCOMPARE(errors.first().code, kEmptyAddressCode);
    QCOMPARE(QString::fromLatin1(errors.first().api), QStringLiteral("inet_addr"));
    QCOMPARE(errors.first().text,
             QStringLiteral("Windows socket error: %1 (1110), on API 'inet_addr'")
                 .arg(QString::fromLocal8Bit(strerror(kEmptyAddressCode))));

    // Refused as the loop turns: the value, through the event.
    client.setAddress(QStringLiteral("127.0.0.1"));
    // Nothing listens on this port, so the connect is refused by the kernel once the attempt is
    // under way.
    client.setPort(unusedPort());
    QVERIFY_THROWS_NO_EXCEPTION(failure = client.setActive(true));
    QVERIFY(!failure);
    QTRY_COMPARE(errors.size(), 2);
    QCOMPARE(errors.last().event, eeConnect);
    QCOMPARE(errors.last().code, ECONNREFUSED);
    QCOMPARE(errors.last().text,
             QStringLiteral("Windows socket error: %1 (111), on API 'connect'")
                 .arg(QString::fromLocal8Bit(strerror(ECONNREFUSED))));
}

// Crosses four events with three actions into twelve rows. The names of the rows are the same
// strings that the test body compares, so both must change together.
void tst_Sockets::connectionOutlivesHandlersOnTheStack_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("action");
    for (const char *event : {"connect", "read", "error", "disconnect"}) {
        for (const char *action : {"close each", "stop the server", "destroy the server"})
            QTest::addRow("%s, %s", event, action) << QString::fromLatin1(event) << QString::fromLatin1(action);
    }
}

void tst_Sockets::connectionOutlivesHandlersOnTheStack()
{
    /* A handler of the second connection reaches every connection listed,
       its own among them, and closes them, stops the server or destroys it.
       Each one stays valid, closed, until the handler returns, and is
       destroyed once the loop turns. (The sanitizer build checks every
       access.) */
    QFETCH(QString, event);
    QFETCH(QString, action);
    // A QPointer, since one of the actions deletes the server and the end of the test has to see
    // that.
    QPointer<TServerSocket> server = new TServerSocket;
    // Deletes the server if the test has not done so, also when a check fails halfway. Deleting a
    // null pointer does nothing, so the rows that destroy the server need no special case.
    const auto destroy = qScopeGuard([&] { delete server.data(); });
    QVERIFY(!server->setActive(true));
    const quint16 port = server->LocalPort();
    std::deque<LoopbackClient> peers;
    // Accepted before a handler is connected, so this connection has accept number 1 and serves as
    // the bystander.
    peers.emplace_back(port, WhenTaken);
    QTRY_COMPARE(server->ActiveConnections(), 1);

    QList<QPointer<TCustomWinSocket>> held;
    bool acted = false;
    bool usableAfter = false;
    const auto act = [&](TCustomWinSocket *own) {
        // Acts once, for the second connection only. Closing the connections can raise events that
        // lead back here, which is why acted is set before anything is closed.
        if (acted || own->AcceptNumber() != 2)
            return;
        acted = true;
        // The list is copied first, because the actions change or destroy the server that owns it.
        for (int i = 0; i < server->ActiveConnections(); ++i)
            held.append(server->Connections(i));
        // Makes sure that the connection whose handler is running is among those checked, even if
        // the server no longer lists it.
        if (!held.contains(own))
            held.append(own);
        if (action == QLatin1String("close each")) {
            for (const QPointer<TCustomWinSocket> &socket : std::as_const(held))
                socket->Close();
        } else if (action == QLatin1String("stop the server")) {
            server->setActive(false);
        } else {
            delete server.data();
        }
        // One flag for all of them: each pointer must still be set, its connection closed, and a
        // send refused with -1. It is worked out inside the handler, since the objects may go once
        // it returns.
        usableAfter = true;
        for (const QPointer<TCustomWinSocket> &socket : std::as_const(held)) {
            usableAfter =
                usableAfter && socket && !socket->Connected() && socket->SendBytes(QByteArrayLiteral("x")) == -1;
        }
    };
    // The server is sender and context at once, so deleting it also drops the connection made
    // here.
    TServerSocket *const component = server.data();
    if (event == QLatin1String("connect"))
        connect(component, &TServerSocket::ClientConnect, component, act);
    else if (event == QLatin1String("read"))
        connect(component, &TServerSocket::ClientRead, component, act);
    else if (event == QLatin1String("disconnect"))
        connect(component, &TServerSocket::ClientDisconnect, component, act);
    else
        connect(component, &TServerSocket::ClientError, component, [&](TCustomWinSocket *socket, const SocketError &) {
            // The signal may come without a connection, and act() would read through the pointer.
            if (socket)
                act(socket);
        });

    // Made after the handler is connected, because in the connect rows accepting this peer is
    // itself the event.
    peers.emplace_back(port, WhenTaken);
    if (event != QLatin1String("connect")) {
        QTRY_COMPARE(server->ActiveConnections(), 2);
        if (event == QLatin1String("read"))
            QVERIFY(peers[1].send("data"));
        else if (event == QLatin1String("error"))
            peers[1].reset();
        else
            peers[1].close();
    }

    QTRY_VERIFY(acted);
    QVERIFY(usableAfter);
    // Both connections were reached from the handler of the second one.
    QCOMPARE(held.size(), 2);
    for (const QPointer<TCustomWinSocket> &socket : std::as_const(held))
        QTRY_VERIFY(socket.isNull());
    QTRY_VERIFY((peers[0].take(), peers[0].closed));
    // The server is gone in the rows that destroy it and in no others.
    QCOMPARE(server.isNull(), action == QLatin1String("destroy the server"));
}

void tst_Sockets::serverPeerAddress_data()
{
    QTest::addColumn<QString>("from");

    QTest::newRow("127.0.0.1") << "127.0.0.1";
    QTest::newRow("127.0.0.2") << "127.0.0.2";
    // Above the sign bit of its 32-bit value: no other loopback address is.
    QTest::newRow("127.255.255.254") << "127.255.255.254";
    QTest::newRow("::1") << "::1";
}

// The peer binds to the address of the row before it connects, so the server has to report that
// address and not simply 127.0.0.1. Peer() is taken in the connect handler and again in the
// disconnect handler, when the socket can no longer be asked.
void tst_Sockets::serverPeerAddress()
{
    QFETCH(QString, from);
    // A colon occurs only in the IPv6 row, which is skipped on machines without IPv6 on the
    // loopback interface.
    if (from.contains(u':') && !hasIPv6Loopback())
        QSKIP("no IPv6 on the loopback interface");

    TServerSocket server;
    std::optional<SocketAddress> peerAtConnect;
    std::optional<SocketAddress> peerAtDisconnect;
    connect(&server, &TServerSocket::ClientConnect, this, [&](TCustomWinSocket *s) { peerAtConnect = s->Peer(); });
    connect(&server, &TServerSocket::ClientDisconnect, this,
            [&](TCustomWinSocket *s) { peerAtDisconnect = s->Peer(); });
    server.setActive(true);
    LoopbackClient peer(server.LocalPort(), WhenTaken, from.toLatin1().constData());
    QVERIFY(peer.isOpen());
    QTRY_VERIFY(peerAtConnect);

    const std::optional<SocketAddress> expected = SocketAddress::parseHost(from, peer.localPort());
    QVERIFY(expected);
    QCOMPARE(peerAtConnect, expected);
    const QString withPort = from.contains(u':') ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2");
    QCOMPARE(server.Connections(0)->Peer().toString(), withPort.arg(from).arg(peer.localPort()));
    // The address alone has neither brackets nor port.
    QCOMPARE(server.Connections(0)->RemoteAddress(), from);
    // Still known once the peer has gone.
    peer.close();
    QTRY_VERIFY(peerAtDisconnect);
    QCOMPARE(peerAtDisconnect, expected);
    server.setActive(false);
}

// Follows a client from its start to its stop. Between the two, Connecting() and Active() must not
// be true together, and Socket() is null again at the end.
void tst_Sockets::clientEventsInOrder()
{
    LoopbackListener listener;
    TClientSocket client;
    EventLog events;
    events.attach(&client);
    QString address;
    events.onConnect = [&](TCustomWinSocket *s) { address = s->RemoteAddress(); };
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setPort(localPortOf(listener.fd()));
    QCOMPARE(client.Address(), QStringLiteral("127.0.0.1"));

    client.setActive(true);
    // Even on loopback the connection does not count as made inside the call: the connect event is
    // left to the loop, so a handler set straight after setActive is not too late.
    QVERIFY(!client.Active());
    QVERIFY(client.Connecting());
    QCOMPARE(events.log, QStringList());
    QTRY_VERIFY(client.Active());
    QVERIFY(!client.Connecting());
    QVERIFY(events.activeAtConnect);
    QCOMPARE(address, QStringLiteral("127.0.0.1"));
    LoopbackClient peer(listener.takePending());
    QVERIFY(peer.isOpen());
    QCOMPARE(client.Socket()->RemotePort(), localPortOf(listener.fd()));

    // Begins with a zero byte, so code that measured the data as a C string would find it empty.
    const QByteArray chunk("\0\x01zero first", 12);
    QVERIFY(peer.send(chunk));
    QTRY_COMPARE(events.received, chunk);
    QCOMPARE(client.Socket()->SendBuf("4142", 4), 4);
    QTRY_COMPARE((peer.take(), peer.received), QByteArrayLiteral("4142"));

    // Counted before the stop, as the twelve bytes may have come in more than one read. The total
    // after it must be one connect, these reads and one disconnect.
    const int readEvents = int(events.log.count(QStringLiteral("read")));
    client.setActive(false);
    // The disconnect event ran inside the call.
    QCOMPARE(events.log.size(), 1 + readEvents + 1);
    QCOMPARE(events.log.last(), QStringLiteral("disconnect"));
    // Active() is already false when the disconnect handler runs, so a handler may start a new
    // attempt from there.
    QVERIFY(!events.activeAtDisconnect);
    QVERIFY(!client.Active());
    // The client lets go of its connection at once, though the object itself may live until the
    // loop turns. Do not use Socket() after a stop without checking it.
    QCOMPARE(client.Socket(), nullptr);
    QTRY_VERIFY((peer.take(), peer.closed));
}

// The same rule as on the server's side: what was sent before the close arrives as a read ahead of
// the disconnect.
void tst_Sockets::clientPeerCloses()
{
    ListenedClient c;
    QVERIFY(c.connectPeer());
    QVERIFY(c.peer->send("bye"));
    c.peer->close();

    QTRY_VERIFY(!c.client.Active());
    QCOMPARE(c.events.log,
             (QStringList{QStringLiteral("connect"), QStringLiteral("read"), QStringLiteral("disconnect")}));
    QCOMPARE(c.events.received, QByteArrayLiteral("bye"));

    // A new attempt from the disconnect state works.
    c.client.setActive(true);
    // The listener is still there, so the client can be started again with the address and port it
    // had.
    QTRY_VERIFY(c.client.Active());
}

// The client's counterpart of serverPeerReset, with the same order of events.
void tst_Sockets::clientPeerReset()
{
    ListenedClient c;
    QVERIFY(c.connectPeer());
    QPointer<TCustomWinSocket> connection = c.client.Socket();
    c.peer->reset();

    QTRY_VERIFY(!c.client.Active());
    QCOMPARE(c.events.log,
             (QStringList{QStringLiteral("connect"), QStringLiteral("error disconnect %1").arg(ECONNRESET),
                          QStringLiteral("disconnect")}));
    // Watched through a pointer taken beforehand, because the client itself no longer leads to the
    // connection.
    QTRY_VERIFY(connection.isNull());
}

// A connection refused while the attempt is pending is reported through the error event alone,
// first with a handler that clears the code and then with one that leaves it.
void tst_Sockets::clientRefused()
{
    MessageBoxCatcher boxes;
    TClientSocket client;
    EventLog events;
    events.attach(&client);
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setPort(unusedPort());
    client.setActive(true);
    QVERIFY(client.Connecting());

    QTRY_VERIFY(!client.Connecting());
    // There is no disconnect entry here. The ways to fail differ: a refusal from the loop gives
    // only the error, an empty address gives error and disconnect, and a connect refused inside
    // the call gives only the disconnect and a return value.
    QCOMPARE(events.log, QStringList{QStringLiteral("error connect %1").arg(ECONNREFUSED)});
    QVERIFY(!client.Active());
    QCOMPARE(client.Socket(), nullptr);

    // Left unhandled, the same failure is reported once by the default report.
    events.clearErrors = false;
    client.setActive(true);
    QTRY_COMPARE(boxes.texts().size(), 1);
    QCOMPARE(boxes.texts().first(),
             QStringLiteral("Windows socket error: %1 (%2), on API 'connect'")
                 .arg(QString::fromLocal8Bit(strerror(ECONNREFUSED)))
                 .arg(ECONNREFUSED));
    // One error from each attempt: the box comes on top of the event and does not replace it.
    QCOMPARE(events.log.size(), 2);
}

// Each form stands for 127.0.0.1. In "127.1" the last number fills the remaining 24 bits; 0x7f is
// 127, and so is octal 177, which is 64 + 56 + 7.
void tst_Sockets::clientPeerAddress_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("dotted") << "127.0.0.1";
    // inet_addr's other forms, which the client has always taken.
    QTest::newRow("short form") << "127.1";
    QTest::newRow("hex") << "0x7f.0.0.1";
    QTest::newRow("octal") << "0177.0.0.01";
}

void tst_Sockets::clientPeerAddress()
{
    QFETCH(QString, text);

    LoopbackListener listener;
    TClientSocket client;
    client.setAddress(text);
    client.setPort(listener.port());
    client.setActive(true);
    QTRY_VERIFY(client.Active());
    const SocketAddress expected(0x7F000001, listener.port());
    QCOMPARE(client.Socket()->Peer(), expected);
    QCOMPARE(client.Socket()->Peer().toString(), QStringLiteral("127.0.0.1:%1").arg(listener.port()));
    QCOMPARE(client.Socket()->RemoteAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(client.Socket()->RemotePort(), listener.port());
    LoopbackClient peer(listener.takePending());
    QVERIFY(peer.isOpen());
}

void tst_Sockets::clientRefusedAtOnce()
{
    TClientSocket client;
    EventLog events;
    events.attach(&client);
    // Linux refuses a TCP connect to the broadcast address at once.
    client.setAddress(QStringLiteral("255.255.255.255"));
    client.setPort(1024);
    // The failure is known inside the call and is returned. The log below holds no error entry, so
    // a caller that ignores the return value misses it.
    const std::optional<SocketError> failure = client.setActive(true);
    QVERIFY(failure);
    const QString message = failure->text;
    QVERIFY2(message.endsWith(QStringLiteral("on API 'connect'")), qPrintable(message));
    QCOMPARE(events.log, QStringList{QStringLiteral("disconnect")});
    QVERIFY(!client.Active());
    // A failed start leaves the client idle, neither connecting nor active.
    QVERIFY(!client.Connecting());
}

void tst_Sockets::clientEmptyAddress_data()
{
    QTest::addColumn<bool>("cleared");
    QTest::newRow("handler clears the code") << true;
    QTest::newRow("handler leaves the code") << false;
}

// An attempt without an address runs its error and disconnect events inside setActive, which
// itself returns no failure. The two rows differ only in whether a box appears later.
void tst_Sockets::clientEmptyAddress()
{
    QFETCH(bool, cleared);
    MessageBoxCatcher boxes;
    TClientSocket client;
    EventLog events;
    events.clearErrors = cleared;
    events.attach(&client);
    client.setPort(1024);
    // The attempt starts, and fails through its events.
    QVERIFY(!client.setActive(true));
    // Both events ran inside the call, error first.
    QCOMPARE(events.log, (QStringList{QStringLiteral("error lookup 1110"), QStringLiteral("disconnect")}));
    QVERIFY(!client.Active());
    QVERIFY(!client.Connecting());
    // A code left reports itself after both events.
    QCOMPARE(boxes.texts(), QStringList());
    if (cleared) {
        // The loop has to pass before the absence of a box means anything, because the report is
        // shown from the loop.
        QVERIFY(socketLoopPassed());
        QCOMPARE(boxes.texts(), QStringList());
    } else {
        QTRY_COMPARE(boxes.texts().size(), 1);
        const QString message = boxes.texts().first();
        QVERIFY2(message.startsWith(QStringLiteral("Windows socket error: "))
                     && message.contains(QStringLiteral("(1110)"))
                     && message.endsWith(QStringLiteral("on API 'inet_addr'")),
                 qPrintable(message));
    }
}

// Starting again while an attempt is pending drops the first one without an event, and only the
// second leads to a connect.
void tst_Sockets::clientSecondStartReplacesAttempt()
{
    LoopbackListener first;
    LoopbackListener second;
    TClientSocket client;
    EventLog events;
    events.attach(&client);
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setPort(localPortOf(first.fd()));
    client.setActive(true);
    QVERIFY(client.Connecting());
    // No turn of the loop in between: the first attempt is still pending.
    client.setPort(localPortOf(second.fd()));
    client.setActive(true);
    // Still connecting, but now to the second port; the calls above ran without a turn of the
    // loop.
    QVERIFY(client.Connecting());

    QTRY_VERIFY(client.Active());
    QCOMPARE(events.log, QStringList{QStringLiteral("connect")});
    QCOMPARE(client.Socket()->RemotePort(), localPortOf(second.fd()));
    // The abandoned attempt was closed.
    LoopbackClient abandoned(first.takePending());
    // The kernel may have finished the first handshake before the client gave it up. If so, the
    // listener holds a connection that must turn out closed; if not, there is nothing to check.
    if (abandoned.isOpen())
        QTRY_VERIFY((abandoned.take(), abandoned.closed));
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log, QStringList{QStringLiteral("connect")});
}

void tst_Sockets::clientStopWhileConnecting()
{
    LoopbackListener listener;
    TClientSocket client;
    EventLog events;
    events.attach(&client);
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setPort(localPortOf(listener.fd()));
    client.setActive(true);
    QVERIFY(client.Connecting());
    // Giving up a pending attempt raises no disconnect, because there was no connect to match it.
    client.setActive(false);
    QVERIFY(!client.Connecting());
    QVERIFY(!client.Active());
    // Gives a connect that the kernel may have completed meanwhile the chance to come through; it
    // must not.
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log, QStringList());
}

// The handler closes the connection it is reading from. The disconnect event runs nested in the
// read handler, and the peer still sees an orderly close.
void tst_Sockets::clientReadHandlerCloses()
{
    ListenedClient c;
    TClientSocket &client = c.client;
    EventLog &events = c.events;
    events.onRead = [&](TCustomWinSocket *, const QByteArray &chunk) {
        // Setting onRead replaces the log's own handling, so the hook has to keep the bytes
        // itself.
        events.received += chunk;
        client.setActive(false);
        QCOMPARE(events.log.last(), QStringLiteral("disconnect"));
    };
    QVERIFY(c.connectPeer());
    LoopbackClient &peer = *c.peer;
    QVERIFY(peer.send("close me"));
    QTRY_VERIFY(!client.Active());
    QCOMPARE(events.received, QByteArrayLiteral("close me"));
    QCOMPARE(events.log,
             (QStringList{QStringLiteral("connect"), QStringLiteral("read"), QStringLiteral("disconnect")}));
    QTRY_VERIFY((peer.take(), peer.closed));
}

// The peer writes as fast as it can and reads slowly, so the echo outruns it. The server has to
// stop reading once its queue is long, which in turn holds the writer up, and still lose nothing.
// Writing and reading need a thread each, as a single one would block in send while the echo
// waited to be read.
void tst_Sockets::echoToSlowReaderKeepsEveryByte()
{
    constexpr qint64 total = 96ll << 20;
    TServerSocket server;
    qint64 peakQueued = 0;
    qint64 echoed = 0;
    connect(&server, &TServerSocket::ClientRead, this, [&](TCustomWinSocket *s, const QByteArray &chunk) {
        echoed += chunk.size();
        s->SendBytes(chunk);
        // Taken right after each send, where the queue is at its longest for that chunk.
        peakQueued = std::max(peakQueued, s->BytesQueued());
    });
    server.setActive(true);
    LoopbackClient peer(server.LocalPort(), WhenTaken);
    QVERIFY(peer.isOpen());
    // Sixty seconds for each blocking call. Should the transfer get stuck, the threads leave their
    // loops and can be joined.
    const timeval patience{60, 0};
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);

    // Written by the two threads and read by the test thread, hence atomic. -1 as the first
    // mismatch means that none was found, as 0 is a valid position.
    std::atomic<bool> writerOk{false};
    std::atomic<qint64> readerGot{0};
    std::atomic<qint64> firstMismatch{-1};
    std::atomic<bool> readerDone{false};
    const int fd = peer.fd();

    // Both threads use one descriptor in opposite directions, which a socket allows.
    std::thread writer([&] { writerOk = sendPattern(fd, total); });
    std::thread reader([&] {
        // Slow: at most 32 KiB a millisecond.
        char buffer[32 * 1024];
        qint64 got = 0;
        while (got < total) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // The end of the stream, an error or the timeout. The byte count compared afterwards
            // shows how far it got.
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                // Keeps the first wrong position only. got is the number of bytes before this
                // buffer, so got + i is the position in the stream.
                if (buffer[i] != patternByte(got + i) && firstMismatch < 0)
                    firstMismatch = got + i;
            }
            got += n;
            readerGot = got;
            // 96 MiB in pieces of at most 32 KiB makes at least 3072 of these pauses, some three
            // seconds in all.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        readerDone = true;
    });

    // Waits by turning the loop, because the server lives in this thread: joining the threads
    // first would stop the echo and block them for good.
    QTRY_VERIFY_WITH_TIMEOUT(readerDone.load(), 120000);
    writer.join();
    reader.join();
    QVERIFY(writerOk);
    QCOMPARE(readerGot.load(), total);
    QCOMPARE(firstMismatch.load(), -1);
    QCOMPARE(echoed, total);
    // Bounded: the high mark plus at most one receive of what the kernel
    // held, and far below what an unthrottled echo would have queued.
    QVERIFY2(peakQueued <= TCustomWinSocket::QueueHighWater + largestReceiveBuffer(),
             qPrintable(QString::number(peakQueued)));
    // Half the total is 48 MiB. Unlike the bound above, this one does not depend on the system's
    // settings.
    QVERIFY2(peakQueued < total / 2, qPrintable(QString::number(peakQueued)));
    QTRY_COMPARE(server.Connections(0)->BytesQueued(), 0);
}

// Checks the read side under load: a backlog larger than LargestSingleReceive must come up in one
// read event, and the stream must stay whole.
void tst_Sockets::moreWaitingThanOneReceiveIsOneChunk()
{
    /* The handler stalls now and then, so that more piles up than one
       receive takes; what is waiting still comes as one chunk, in order. */
    constexpr qint64 total = 32ll << 20;
    TServerSocket server;
    QByteArray received;
    received.reserve(total);
    qsizetype largest = 0;
    connect(&server, &TServerSocket::ClientRead, this, [&](TCustomWinSocket *, const QByteArray &chunk) {
        received += chunk;
        largest = std::max(largest, chunk.size());
        // Sleeping here stops the loop while the writer fills the kernel's buffer. It starts after
        // the first MiB and ends as soon as one large chunk has been seen, so the rest runs at
        // full speed.
        if (largest <= TCustomWinSocket::LargestSingleReceive && received.size() > (1 << 20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    server.setActive(true);
    LoopbackClient peer(server.LocalPort(), WhenTaken);
    QVERIFY(peer.isOpen());
    const int fd = peer.fd();
    std::atomic<bool> writerOk{false};
    std::thread writer([&] { writerOk = sendPattern(fd, total); });
    // The handler runs in this thread, so the received bytes need no lock; the writer touches only
    // its descriptor and writerOk.
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= total, 60000);
    writer.join();
    QVERIFY(writerOk);
    QCOMPARE(received.size(), total);
    for (qint64 i = 0; i < total; ++i) {
        if (received[i] != patternByte(i))
            QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(i)));
    }
    // Proves that the stall worked. Without a chunk above the limit, the rest of the test would
    // have shown nothing about joined receives.
    QVERIFY2(largest > TCustomWinSocket::LargestSingleReceive, qPrintable(QString::number(largest)));
}

// With no descriptor left, the server must still turn clients away instead of leaving them in the
// backlog, and say so once for each shortage. Two rounds show that it recovers and that a second
// shortage is reported anew.
void tst_Sockets::descriptorsRunOut()
{
    TServerSocket server;
    EventLog events;
    events.attach(&server);
    server.setActive(true);
    const quint16 port = server.LocalPort();

    g_descriptorWarnings = 0;
    // Returns the handler in place so far, which the counting handler needs for the messages it
    // passes on.
    g_previousHandler = qInstallMessageHandler(countDescriptorWarnings);
    // Puts the old handler back even if a check below leaves the test.
    const auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });

    for (int episode = 1; episode <= 2; ++episode) {
        // The peers' own sockets are made while descriptors are still there.
        std::deque<LoopbackClient> shed;
        for (int i = 0; i < 3; ++i)
            shed.emplace_back(LoopbackClient::Descriptor{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)});
        {
            // Lives for this block only, so the limit is back before the next client needs a
            // socket.
            DescriptorLimit limit;
            QVERIFY(limit.exhaust());
            // Confirms that descriptors really have run out; otherwise the clients would simply be
            // accepted.
            QCOMPARE(::dup(0), -1);
            for (LoopbackClient &peer : shed) {
                const sockaddr_in address = loopback(port);
                // Succeeds although the server cannot accept: the kernel finishes the handshake by
                // itself, and the peer's descriptor was there before.
                QCOMPARE(::connect(peer.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
            }
            // Each pending client is taken and closed at once: no spinning on
            // a listener that stays readable, one warning and one error event
            // for the episode.
            for (LoopbackClient &peer : shed)
                QTRY_VERIFY((peer.take(), peer.closed));
            QCOMPARE(server.ActiveConnections(), 0);
            // Counted over both rounds, so it equals the number of the round: three clients turned
            // away still add one warning.
            QCOMPARE(g_descriptorWarnings.loadRelaxed(), episode);
            QCOMPARE(events.log.count(QStringLiteral("error %1 %2").arg(kindName(eeAccept)).arg(EMFILE)), episode);
        }

        // Descriptors are free again: clients are accepted as before.
        LoopbackClient welcome(port, WhenTaken);
        QTRY_COMPARE(server.ActiveConnections(), 1);
        // Only the welcome client of each round raised a connect event; those turned away raised
        // none.
        QCOMPARE(events.log.count(QStringLiteral("connect")), episode);
        welcome.close();
        QTRY_COMPARE(server.ActiveConnections(), 0);
    }
}

// Checks numbers rather than detail: each connection is accepted, read from, written to and
// released, and at the end the process holds as many descriptors as before.
void tst_Sockets::thousandsOfConnections()
{
    const int descriptorsBefore = openDescriptors();
    {
        TServerSocket server;
        // Both ends are in this process: each connection takes two descriptors.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Uses up to 3000 connections, or half of what is free after a reserve of 64. With a limit
        // of 1024 and 24 open, that is (1024 - 24 - 64) / 2 = 468.
        const int count = int(qMin<rlim_t>(3000, (limit.rlim_cur - rlim_t(descriptorsBefore) - 64) / 2));
        if (count < 100)
            QSKIP("too few descriptors for a few thousand connections");
        int connects = 0;
        int disconnects = 0;
        qint64 bytes = 0;
        connect(&server, &TServerSocket::ClientConnect, this, [&](TCustomWinSocket *) { ++connects; });
        connect(&server, &TServerSocket::ClientDisconnect, this, [&](TCustomWinSocket *) { ++disconnects; });
        connect(&server, &TServerSocket::ClientRead, this,
                [&](TCustomWinSocket *, const QByteArray &chunk) { bytes += chunk.size(); });
        server.setActive(true);
        const quint16 port = server.LocalPort();

        // All at once: non-blocking connects, so the burst sits in the
        // backlog before the server takes any of it.
        std::deque<LoopbackClient> peers;
        for (int i = 0; i < count; ++i) {
            peers.emplace_back(
                LoopbackClient::Descriptor{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)});
            const sockaddr_in address = loopback(port);
            const int result =
                ::connect(peers.back().fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
            // A connect on a non-blocking socket may still be under way when it returns, which is
            // no failure.
            QVERIFY(result == 0 || errno == EINPROGRESS);
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.ActiveConnections(), count, 60000);
        QCOMPARE(connects, count);

        for (LoopbackClient &peer : peers)
            QVERIFY(peer.send("x"));
        QTRY_COMPARE_WITH_TIMEOUT(bytes, qint64(count), 60000);

        // One byte each way is enough to show that no connection is mixed up with another or
        // forgotten.
        for (int i = 0; i < server.ActiveConnections(); ++i)
            QCOMPARE(server.Connections(i)->SendBytes("y"), 1);
        for (LoopbackClient &peer : peers)
            QTRY_COMPARE((peer.take(), peer.received), QByteArrayLiteral("y"));

        // Half leave on their own, the stop closes the rest.
        for (int i = 0; i < count / 2; ++i)
            peers[size_t(i)].close();
        QTRY_COMPARE_WITH_TIMEOUT(disconnects, count / 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(server.ActiveConnections(), count - count / 2, 60000);
        server.setActive(false);
        QCOMPARE(server.ActiveConnections(), 0);
        // Unchanged after the stop: only the half that left by itself raised disconnect events.
        QCOMPARE(disconnects, count / 2);
        for (size_t i = count / 2; i < peers.size(); ++i)
            QTRY_VERIFY((peers[i].take(), peers[i].closed));
    }
    // The server is gone by now, but its connections are released as the loop turns, so the count
    // may need a moment to fall back.
    QTRY_COMPARE(openDescriptors(), descriptorsBefore);
}

// One peer that does not read must not harm another. Its queue fills to the limit and further
// blocks are refused, while the second peer gets the same blocks in full.
void tst_Sockets::queueLimitRefusesOnlyThatConnection()
{
    ListeningServer s;
    TServerSocket &server = s.server;
    EventLog &events = s.events;
    s.connectPeer(); // stalled: never reads
    LoopbackClient &reading = s.connectPeer();
    QCOMPARE(server.ActiveConnections(), 2);

    // More than the limit, in blocks, to a peer that never reads and to one
    // that does, each block to both in turn.
    const QByteArray block(8 * 1024 * 1024, 'k');
    constexpr int blocks = 12;
    QList<qint64> toStalled;
    qint64 queuedAtRefusal = -1;
    for (int i = 0; i < blocks; ++i) {
        TCustomWinSocket *first = server.Connections(0);
        // Read before the send, so at the first refusal it tells how full the queue was when the
        // block was turned down.
        const qint64 queued = first->BytesQueued();
        toStalled << first->SendBytes(block);
        if (toStalled.last() < 0 && queuedAtRefusal < 0)
            queuedAtRefusal = queued;
        QCOMPARE(server.Connections(1)->SendBytes(block), qint64(block.size()));
        // Done once the second queue is empty; until then each try lets the peer read and yields
        // false, so the macro turns the loop and tries again. The queue is thus empty before the
        // next block.
        QTRY_VERIFY(server.Connections(1)->BytesQueued() == 0 || (reading.take(), false));
    }
    QTRY_COMPARE((reading.take(), reading.received.size()), qsizetype(blocks) * block.size());
    QCOMPARE(reading.received.count('k'), reading.received.size());

    // Refused whole once the next block would pass the limit, and from then
    // on; every refusal is one error event with our code, nothing closes.
    QVERIFY(queuedAtRefusal >= 0);
    QVERIFY(queuedAtRefusal <= TCustomWinSocket::QueueLimit);
    QVERIFY(queuedAtRefusal + block.size() > TCustomWinSocket::QueueLimit);
    const qsizetype refused = toStalled.count(-1);
    QVERIFY(refused >= 1);
    // Each result is either the whole block or -1, so the two counts add up to 12. A block taken
    // in part would break the sum.
    QCOMPARE(toStalled.count(qint64(block.size())) + refused, qsizetype(blocks));
    // The index of the first refusal plus the number of refusals is 12 only if nothing was
    // accepted after the first one. With 8 accepted, the index is 8 and the refusals are 4.
    QCOMPARE(toStalled.indexOf(-1) + refused, qsizetype(blocks));
    // The log clears the codes by default, so the refusals so far have shown no box.
    QCOMPARE(events.log.count(QStringLiteral("error send %1").arg(kSendQueueFullCode)), refused);
    QVERIFY(!events.log.contains(QStringLiteral("disconnect")));
    QVERIFY(server.Connections(0)->Connected());
    QVERIFY(server.Connections(0)->BytesQueued() <= TCustomWinSocket::QueueLimit);

    // Left unhandled, the refusal names itself.
    MessageBoxCatcher boxes;
    events.clearErrors = false;
    // The queue has not shrunk, as this peer does not read, so another block is refused again,
    // this time with the code left in place.
    QCOMPARE(server.Connections(0)->SendBytes(block), -1);
    QTRY_COMPARE(boxes.texts().size(), 1);
    QCOMPARE(boxes.texts().first(),
             QStringLiteral(
                 "Windows socket error: "
                 "发送队列已满：对方没有及时接收，该连接待发送的数据已达上限，本次发送被拒绝 (10055), on API 'send'"));
}

// The same block sent to many peers must be shared between their queues and not copied into each.
// The test judges this by the growth of resident memory.
void tst_Sockets::oneBlockSharedByEveryQueue()
{
    TServerSocket server;
    server.setActive(true);
    constexpr int peers = 50;
    std::deque<LoopbackClient> stalled;
    for (int i = 0; i < peers; ++i)
        stalled.emplace_back(server.LocalPort(), WhenTaken);
    QTRY_COMPARE(server.ActiveConnections(), peers);

    // Most of the block stays queued for every peer; a copy each would take
    // peers times its size.
    QByteArray block(16 * 1024 * 1024, Qt::Uninitialized);
    // Writes to the whole block before the first measurement, so its own 16 MiB are already
    // counted in it.
    block.fill('s');
    const qint64 before = residentBytes();
    for (int i = 0; i < peers; ++i)
        QCOMPARE(server.Connections(i)->SendBytes(block), qint64(block.size()));
    const qint64 grown = residentBytes() - before;
    // More than 8 MiB of the block waits in each queue, so the memory measured really is that of
    // full queues.
    for (int i = 0; i < peers; ++i)
        QVERIFY(server.Connections(i)->BytesQueued() > block.size() / 2);
    // The bound is 64 MiB, while a copy for each of the 50 peers would come near 800 MiB. The room
    // between the two takes up other growth of the process.
    QVERIFY2(grown < 4 * block.size(), qPrintable(QString::number(grown)));
}

namespace {

// Counts the reports of its socket loop's watch.
class CountingWatcher final : public SocketLoop::Watcher
{
public:
    // The event mask is ignored: what counts is that a report came at all, whatever it said.
    void socketReady(std::uint32_t) override { ++reports; }
    int reports = 0;
};

} // namespace

/* A watch that has gone leaves its place in the loop to the next one; a
   report still queued for it (a reminder, or a readiness of the same batch)
   must reach nobody, never the watch that took the place. */
void tst_Sockets::goneWatchKeepsItsReportsFromItsSuccessor()
{
    const std::shared_ptr<SocketLoop> loop = SocketLoop::forThisThread();
    QVERIFY(loop);
    int pipes[2][2];
    // Nothing is written to either pipe and the write ends stay open, so the read ends are neither
    // readable nor hung up. A report can therefore come only from the reminder.
    QCOMPARE(::pipe2(pipes[0], O_CLOEXEC | O_NONBLOCK), 0);
    QCOMPARE(::pipe2(pipes[1], O_CLOEXEC | O_NONBLOCK), 0);
    CountingWatcher gone;
    CountingWatcher successor;
    // Collects the keys of all rounds, to show that a key is not used again even though the place
    // in the loop is.
    QSet<quint64> keys;
    for (int round = 0; round < 1000; ++round) {
        // A key of 0 would mean that the watch could not be set.
        const quint64 goneKey = loop->watch(pipes[0][0], EPOLLIN, &gone);
        QVERIFY(goneKey != 0);
        // Queues a report for this watch, which is then removed before the loop has a chance to
        // deliver it.
        loop->remind(goneKey, EPOLLIN);
        loop->unwatch(goneKey, pipes[0][0]);
        // Its place is free now, and the next watch takes it.
        const quint64 successorKey = loop->watch(pipes[1][0], EPOLLIN, &successor);
        QVERIFY(successorKey != 0);
        // The key must differ although the place is the same; that is how the loop can tell the
        // old report from one for the new watch.
        QVERIFY(!keys.contains(goneKey) && !keys.contains(successorKey) && goneKey != successorKey);
        keys << goneKey << successorKey;
        // Here the old report would be delivered, while the successor is in place to receive it by
        // mistake.
        QVERIFY(socketLoopPassed());
        // Frees the place again, so each of the 1000 rounds starts alike.
        loop->unwatch(successorKey, pipes[1][0]);
    }
    QCOMPARE(gone.reports, 0);
    // The old watch must not hear of it either: its object could be gone by then, and the call
    // would go to freed memory.
    QCOMPARE(successor.reports, 0);
    for (auto &pipe : pipes) {
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
}

// Supplies main() with an application object, which the message boxes in these tests need. The
// include that follows brings in the meta-object code, since the Q_OBJECT class is declared in a
// source file and not in a header.
QTEST_MAIN(tst_Sockets)

#include "tst_sockets.moc"
