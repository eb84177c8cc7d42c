/*
 * Runs a TClientSocket against listeners on the loopback interface to see which address it ends up
 * connected to, and what it reports when there is none. A resolver set on the client stands
 * between the name and the sockets: one kind answers at once, another holds its answer until the
 * test releases it. ClientEvents records the client's signals, and the tests compare that record
 * with what the listener has pending. Connecting is asynchronous, so setActive(true) returns false
 * at first and the result is awaited with the QTRY_ macros, which keep the event loop turning.
 */
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "HeldResolver.h"
#include "HostLookup.h"
#include "LoopbackListener.h"
#include "SocketAddress.h"
#include "SocketError.h"
#include "SocketLoopSentinel.h"
#include "UnusedPort.h"

#include <QTimer>
#include <QtTest>

#include <clocale>
#include <memory>
#include <netdb.h>

namespace {

// A resolver that answers at once with what it is given.
HostResolver answering(const HostLookupResult &answer)
{
    // The answer is copied into the lambda, so the resolver can be called after the argument is
    // gone. The name asked for is ignored.
    return [answer](const QString &) { return answer; };
}

QList<SocketAddress> addressesOf(const QStringList &texts)
{
    QList<SocketAddress> addresses;
    // Each text must be an address that parseHost accepts, since its result is dereferenced
    // unchecked.
    for (const QString &text : texts)
        addresses << *SocketAddress::parseHost(text);
    return addresses;
}

QString kindName(TErrorEvent kind)
{
    // Indexed by the value of the enum, so the order here must be that of TErrorEvent.
    static const char *const names[] = {"general", "send", "receive", "connect", "disconnect", "accept", "lookup"};
    return QString::fromLatin1(names[kind]);
}

// Every event of a client, in order, and the errors as they came.
struct ClientEvents
{
    explicit ClientEvents(TClientSocket &client)
    {
        QObject::connect(&client, &TClientSocket::Connect, [this](TCustomWinSocket *socket) {
            log << QStringLiteral("connect");
            // Taken while the signal is handled, so it is the address of the connection just made.
            peer = socket->Peer();
        });
        // Chunks are joined and left out of the log: TCP may split the data anywhere, and the log
        // must not depend on that.
        QObject::connect(&client, &TClientSocket::Read,
                         [this](TCustomWinSocket *, const QByteArray &chunk) { received += chunk; });
        QObject::connect(&client, &TClientSocket::Disconnect, [this] { log << QStringLiteral("disconnect"); });
        QObject::connect(&client, &TClientSocket::Error, [this](TCustomWinSocket *, const SocketError &error) {
            // The log holds only the kind, for comparing the order of events; the whole error is
            // kept beside it for its code and texts.
            log << QStringLiteral("error %1").arg(kindName(error.event));
            errors << error;
        });
    }
    QStringList log;
    QList<SocketError> errors;
    SocketAddress peer;
    QByteArray received;
};

} // namespace

// The addresses a client connects to: typed as IPv4 or IPv6, or a name that
// is looked up without blocking, each of its addresses tried in turn.
class tst_ClientAddresses final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typedAddressIsNotLookedUp_data();
    void typedAddressIsNotLookedUp();
    void nameTriesEachAddressInOrder_data();
    void nameTriesEachAddressInOrder();
    void nameThatDoesNotResolve_data();
    void nameThatDoesNotResolve();
    void reservedNamesAnsweredWithoutAsking_data();
    void reservedNamesAnsweredWithoutAsking();
    void localhostReachesEitherFamily_data();
    void localhostReachesEitherFamily();
    void lookupCancelled_data();
    void lookupCancelled();
};

void tst_ClientAddresses::initTestCase()
{
    // The resolver's texts as the C library words them in its own
    // language, compared with fixed texts whatever the machine's language.
    QVERIFY(::setlocale(LC_MESSAGES, "C"));
}

void tst_ClientAddresses::typedAddressIsNotLookedUp_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("listenOn");
    QTest::addColumn<QString>("peer");

    QTest::newRow("ipv4") << "127.0.0.1"
                          << "127.0.0.1"
                          << "127.0.0.1";
    // In this form the last number fills all the remaining bytes, so 127.1 is 127.0.0.1.
    QTest::newRow("inet_addr's short form") << "127.1"
                                            << "127.0.0.1"
                                            << "127.0.0.1";
    QTest::newRow("ipv6") << "::1"
                          << "::1"
                          << "::1";
    QTest::newRow("ipv6 in brackets") << "[::1]"
                                      << "::1"
                                      << "::1";
    QTest::newRow("ipv6 in full") << "0:0:0:0:0:0:0:1"
                                  << "::1"
                                  << "::1";
    // Connected over IPv4, so it shows as one.
    QTest::newRow("ipv4-mapped") << "::ffff:127.0.0.1"
                                 << "127.0.0.1"
                                 << "127.0.0.1";
    // The loopback address needs no scope, but the system takes one; the
    // peer is the address connected to, scope and all.
    QTest::newRow("ipv6 with scope") << "::1%lo"
                                     << "::1"
                                     << "::1%lo";
    QTest::newRow("ipv6 with scope in brackets") << "[::1%lo]"
                                                 << "::1"
                                                 << "::1%lo";
}

void tst_ClientAddresses::typedAddressIsNotLookedUp()
{
    QFETCH(QString, typed);
    QFETCH(QString, listenOn);
    QFETCH(QString, peer);
    // Judged by where the test listens, not by what is typed, so the IPv4-mapped row also runs on
    // a machine without IPv6.
    if (listenOn.contains(u':') && !hasIPv6Loopback())
        QSKIP("no IPv6 on the loopback interface");

    // Port 0 lets the system pick a free port, which the client is then given from
    // listener.port().
    LoopbackListener listener(LoopbackListener::Accepting::WhenAsked, 0, listenOn.toLatin1().constData());
    QVERIFY(listener.listening);
    HeldResolver resolver;
    TClientSocket client;
    client.setHostResolver(resolver.resolver());
    ClientEvents events(client);
    client.setAddress(typed);
    client.setPort(listener.port());
    // False means not connected yet, not that the attempt failed.
    QVERIFY(!client.setActive(true));
    QTRY_COMPARE(events.log, QStringList{QStringLiteral("connect")});
    // Checked once connected, when any lookup would already have been asked for.
    QCOMPARE(resolver.asked(), 0);
    QCOMPARE(events.peer, *SocketAddress::parseHost(peer, listener.port()));
    QCOMPARE(client.Socket()->RemoteAddress(), peer);
    LoopbackClient accepted(listener.takePending());
    QVERIFY(accepted.isOpen());

    // Both ways over the connection.
    QVERIFY(accepted.send("ping"));
    QTRY_COMPARE(events.received, QByteArray("ping"));
    QCOMPARE(client.Socket()->SendBytes("pong"), qint64(4));
    // take() reads what has arrived into received. The comma puts that read inside the expression,
    // so it is done again at each retry.
    QTRY_COMPARE((static_cast<void>(accepted.take()), accepted.received), QByteArray("pong"));
}

void tst_ClientAddresses::nameTriesEachAddressInOrder_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("connectsTo");
    // 0 where a connection is expected, a positive number for that exact errno, and -1 for any
    // positive code.
    QTest::addColumn<int>("lastCode");

    // The test listens on 127.0.0.1 alone; 127.0.0.2 and ::1 refuse its
    // port, and the system refuses a connect to the broadcast address at once.
    QTest::newRow("second listens") << QStringList{"127.0.0.2", "127.0.0.1"} << "127.0.0.1" << 0;
    QTest::newRow("ipv6 first") << QStringList{"::1", "127.0.0.1"} << "127.0.0.1" << 0;
    QTest::newRow("first refused at once") << QStringList{"255.255.255.255", "127.0.0.1"} << "127.0.0.1" << 0;
    // The first address connects, so the second must not be tried.
    QTest::newRow("the first that listens") << QStringList{"127.0.0.1", "127.0.0.2"} << "127.0.0.1" << 0;
    QTest::newRow("none listens") << QStringList{"127.0.0.2", "127.0.0.3"} << "" << ECONNREFUSED;
    // A refusal at once, on the last address, must end the attempt just as one that comes later
    // does. Its exact code is left open.
    QTest::newRow("last refused at once") << QStringList{"127.0.0.2", "255.255.255.255"} << "" << -1;
}

void tst_ClientAddresses::nameTriesEachAddressInOrder()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, connectsTo);
    QFETCH(int, lastCode);

    LoopbackListener listener;
    QVERIFY(listener.listening);
    TClientSocket client;
    // The addresses come from the table, so the name set below is never looked up for real.
    client.setHostResolver(answering({addressesOf(addresses), 0, QString()}));
    ClientEvents events(client);
    client.setAddress(QStringLiteral("device.example"));
    client.setPort(listener.port());
    QVERIFY(!client.setActive(true));
    // The attempt counts as connecting from the call on, before any address has been tried.
    QVERIFY(client.Connecting());

    if (!connectsTo.isEmpty()) {
        QTRY_COMPARE(events.log, QStringList{QStringLiteral("connect")});
        QCOMPARE(events.peer, *SocketAddress::parseHost(connectsTo, listener.port()));
        QVERIFY(client.Active());
        LoopbackClient accepted(listener.takePending());
        QVERIFY(accepted.isOpen());
        return;
    }
    // Only the last failure is reported, and the attempt is over with it.
    QTRY_COMPARE(events.log, QStringList{QStringLiteral("error connect")});
    if (lastCode > 0)
        QCOMPARE(events.errors.first().code, lastCode);
    else
        QVERIFY(events.errors.first().code > 0);
    QVERIFY(!client.Connecting());
    QVERIFY(!client.Active());
    // An error for each address, or a late second one, would show up in the log only after the
    // loop has turned again.
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log.size(), 1);
    // A negative descriptor means that nothing is waiting to be accepted.
    QVERIFY(int(listener.takePending()) < 0);
}

void tst_ClientAddresses::nameThatDoesNotResolve_data()
{
    QTest::addColumn<QString>("name");
    // When true, no resolver is set and the client uses its own.
    QTest::addColumn<bool>("systemResolver");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("reserved .invalid") << "kestrova.invalid" << true << int(EAI_NONAME)
                                       << QStringLiteral("Name or service not known");
    QTest::newRow("resolver's own failure")
        << "device.example" << false << int(EAI_AGAIN) << QStringLiteral("Temporary failure in name resolution");
    // The resolver reports success with an empty list; the client has to turn that into an error
    // itself.
    QTest::newRow("no address") << "device.example" << false << 0 << QString();
}

void tst_ClientAddresses::nameThatDoesNotResolve()
{
    QFETCH(QString, name);
    QFETCH(bool, systemResolver);
    QFETCH(int, code);
    QFETCH(QString, text);

    TClientSocket client;
    if (!systemResolver)
        client.setHostResolver(answering({{}, code, text}));
    ClientEvents events(client);
    client.setAddress(name);
    // Any port will do, as there is never an address to connect to.
    client.setPort(1024);
    QVERIFY(!client.setActive(true));
    QTRY_COMPARE(events.log, QStringList{QStringLiteral("error lookup")});
    const SocketError error = events.errors.first();
    // A lookup that found nothing at all is one for a name that is unknown.
    const int expectedCode = code == 0 ? EAI_NONAME : code;
    const QString expectedText = code == 0 ? QStringLiteral("Name or service not known") : text;
    QCOMPARE(error.code, expectedCode);
    QCOMPARE(QString::fromLatin1(error.api), QStringLiteral("getaddrinfo"));
    // The detail names the host that was asked for and ends with the resolver's text.
    QVERIFY2(error.detail.contains(name) && error.detail.endsWith(expectedText), qPrintable(error.detail));
    // Only the two codes in the table are worded here, so a row with another code needs its text
    // added. With glibc, where EAI_NONAME is -2, the first row gives "Name or service not known
    // (-2)".
    QCOMPARE(error.text,
             QStringLiteral("Windows socket error: %1 (%2), on API 'getaddrinfo'")
                 .arg(expectedCode == EAI_NONAME ? QStringLiteral("Name or service not known")
                                                 : QStringLiteral("Temporary failure in name resolution"))
                 .arg(expectedCode));
    QVERIFY(!client.Connecting());
    QVERIFY(!client.Active());
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log.size(), 1);
}

void tst_ClientAddresses::reservedNamesAnsweredWithoutAsking_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("addresses");

    // The order matters: the lists are compared element by element, and IPv6 comes first.
    const QStringList loopbacks{"::1", "127.0.0.1"};
    QTest::newRow("localhost") << "localhost" << loopbacks;
    // Neither capitals nor the dot that ends a fully qualified name may keep a name from being
    // recognised.
    QTest::newRow("in capitals, final dot") << "LocalHost." << loopbacks;
    QTest::newRow("under localhost") << "device.localhost" << loopbacks;
    QTest::newRow("invalid") << "invalid" << QStringList();
    QTest::newRow("under invalid") << "a.b.INVALID" << QStringList();
}

void tst_ClientAddresses::reservedNamesAnsweredWithoutAsking()
{
    QFETCH(QString, name);
    QFETCH(QStringList, addresses);

    // Called directly, so the answer is checked with no client or connection involved.
    const HostLookupResult result = ResolveWithSystem(name);
    QCOMPARE(result.addresses, addressesOf(addresses));
    // An empty list must come with the code for an unknown name, never with 0.
    QCOMPARE(result.code, addresses.isEmpty() ? EAI_NONAME : 0);
}

void tst_ClientAddresses::localhostReachesEitherFamily_data()
{
    QTest::addColumn<QString>("listenOn");
    QTest::newRow("ipv4 alone") << "127.0.0.1";
    QTest::newRow("ipv6 alone") << "::1";
}

void tst_ClientAddresses::localhostReachesEitherFamily()
{
    QFETCH(QString, listenOn);
    if (!hasIPv6Loopback())
        QSKIP("no IPv6 on the loopback interface");

    LoopbackListener listener(LoopbackListener::Accepting::WhenAsked, 0, listenOn.toLatin1().constData());
    QVERIFY(listener.listening);
    TClientSocket client;
    ClientEvents events(client);
    client.setAddress(QStringLiteral("localhost"));
    client.setPort(listener.port());
    QVERIFY(!client.setActive(true));
    QTRY_COMPARE(events.log, QStringList{QStringLiteral("connect")});
    // Only one family listens in each row, so the client has to get past the other address of
    // localhost by itself.
    QCOMPARE(events.peer, *SocketAddress::parseHost(listenOn, listener.port()));
    LoopbackClient accepted(listener.takePending());
    QVERIFY(accepted.isOpen());
}

void tst_ClientAddresses::lookupCancelled_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stopped") << "stopped";
    QTest::newRow("replaced by an address") << "replaced";
    QTest::newRow("client destroyed") << "destroyed";
}

void tst_ClientAddresses::lookupCancelled()
{
    QFETCH(QString, how);

    LoopbackListener listener;
    QVERIFY(listener.listening);
    // Declared before the client, so it outlives it and can still answer once the client is
    // destroyed.
    HeldResolver resolver;
    // Held by pointer so that one row can destroy the client in the middle of the lookup.
    auto client = std::make_unique<TClientSocket>();
    client->setHostResolver(resolver.resolver());
    ClientEvents events(*client);
    client->setAddress(QStringLiteral("slow.example"));
    client->setPort(listener.port());
    QVERIFY(!client->setActive(true));
    QVERIFY(client->Connecting());
    // Waits until the lookup is really under way; cancelling before that would test nothing.
    QTRY_COMPARE(resolver.asked(), 1);
    // The loop goes on turning meanwhile.
    bool timerFired = false;
    // The answer is released only further down, so a lookup that blocked this thread would keep
    // the timer from firing.
    QTimer::singleShot(20, [&timerFired] { timerFired = true; });
    QTRY_VERIFY(timerFired);
    QVERIFY(client->Connecting());

    int connectionsExpected = 0;
    if (how == QLatin1String("stopped")) {
        client->setActive(false);
        QVERIFY(!client->Connecting());
    } else if (how == QLatin1String("replaced")) {
        // The new attempt is started without stopping the old one, so setActive(true) has to
        // displace the pending lookup.
        client->setAddress(QStringLiteral("127.0.0.1"));
        QVERIFY(!client->setActive(true));
        QTRY_COMPARE(events.log, QStringList{QStringLiteral("connect")});
        connectionsExpected = 1;
    } else {
        client.reset();
    }

    // The answer comes after all: it is dropped.
    resolver.release({addressesOf({"127.0.0.1"}), 0, QString()});
    QVERIFY(resolver.answersDelivered());
    QVERIFY(socketLoopPassed());
    // Giving up a lookup is neither an error nor a disconnect: only the replacing connection may
    // be in the log.
    QCOMPARE(events.log, connectionsExpected ? QStringList{QStringLiteral("connect")} : QStringList());
    int pending = 0;
    // Counts all connections that reached the listener. The late answer points at this same
    // listener, so acting on it would give one more than expected, which the log of a destroyed
    // client could not show.
    for (;;) {
        const LoopbackClient accepted(listener.takePending());
        if (!accepted.isOpen())
            break;
        ++pending;
    }
    QCOMPARE(pending, connectionsExpected);
}

// A core application is enough: its event loop carries the socket events and the timer.
QTEST_GUILESS_MAIN(tst_ClientAddresses)
#include "tst_clientaddresses.moc"
