#include "CustomWinSocket.h"
#include "LoopbackAddress.h"
#include "SocketLoopSentinel.h"
#include "UdpPeer.h"
#include "UdpSocket.h"
#include "UnusedPort.h"

#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bytes that show a lost, doubled or moved piece: pseudo-random, zero included.
QByteArray datagramBytes(qsizetype size, quint32 seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 0x9E3779B9u * seed;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

SocketAddress loopbackOf(const char *text, quint16 port)
{
    return *SocketAddress::parseHost(QString::fromLatin1(text), port);
}

// The Internet checksum of bytes.
quint16 internetChecksum(const QByteArray &bytes)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        sum += quint32(quint8(bytes[i]) << 8 | quint8(bytes[i + 1]));
    if (bytes.size() % 2)
        sum += quint32(quint8(bytes.back()) << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

void putWord(QByteArray &bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}

/* Sends, from a raw socket, an ICMP "port unreachable" about a datagram
   that was never sent: from port from of the loopback address to its port
   to. The system hands it to the socket bound to from, as it would a real
   one. 0 when sent; errno otherwise (EPERM without the right to). */
int forgePortUnreachable(const char *address, quint16 from, quint16 to)
{
    const bool ipv6 = std::strchr(address, ':') != nullptr;
    const int fd =
        ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC, ipv6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
    if (fd < 0)
        return errno;
    const LoopbackAddress loop(0, address);
    QByteArray header;
    if (ipv6) {
        // An IPv6 header: UDP, 8 bytes of payload, ::1 to ::1.
        header = QByteArray(40, '\0');
        header[0] = char(0x60);
        putWord(header, 4, 8);
        header[6] = char(IPPROTO_UDP);
        header[7] = char(64);
        const auto &ip = reinterpret_cast<const sockaddr_in6 *>(loop.get())->sin6_addr;
        std::memcpy(header.data() + 8, &ip, 16);
        std::memcpy(header.data() + 24, &ip, 16);
    } else {
        header = QByteArray(20, '\0');
        header[0] = char(0x45);
        putWord(header, 2, 28);
        header[8] = char(64);
        header[9] = char(IPPROTO_UDP);
        const auto &ip = reinterpret_cast<const sockaddr_in *>(loop.get())->sin_addr;
        std::memcpy(header.data() + 12, &ip, 4);
        std::memcpy(header.data() + 16, &ip, 4);
        putWord(header, 10, internetChecksum(header));
    }
    QByteArray udp(8, '\0');
    putWord(udp, 0, from);
    putWord(udp, 2, to);
    putWord(udp, 4, 8);
    // Type and code of "port unreachable"; the system fills in an ICMPv6 checksum.
    QByteArray message = QByteArray(ipv6 ? "\x01\x04" : "\x03\x03", 2) + QByteArray(6, '\0') + header + udp;
    if (!ipv6)
        putWord(message, 2, internetChecksum(message));
    const ssize_t sent = ::sendto(fd, message.constData(), size_t(message.size()), 0, loop.get(), loop.length);
    const int code = sent == message.size() ? 0 : errno;
    ::close(fd);
    return code;
}

} // namespace

// The UDP component on its own, against plain sockets on loopback.
class tst_UdpSocket final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void boundariesKept_data();
    void boundariesKept();
    void sendsToEitherFamily_data();
    void sendsToEitherFamily();
    void oversizeSendsNothing_data();
    void oversizeSendsNothing();
    void portUnreachableNamesDestination_data();
    void portUnreachableNamesDestination();
    void reportsOnlyAboutDestinationsSentTo_data();
    void reportsOnlyAboutDestinationsSentTo();
    void forgedReportIgnored_data();
    void forgedReportIgnored();
    void dropsCountedWhilePaused();
    void broadcastAllowed();
    void portInUse();
    void closedInsideHandler();

private:
    // Binds the socket on a port the system picks; the port, or 0.
    quint16 bind();
    void skipWithoutIPv6(const char *address);

    std::unique_ptr<TUdpSocket> m_socket;
    QList<UdpDatagram> m_received;
    QList<std::pair<SocketError, SocketAddress>> m_errors;
};

void tst_UdpSocket::init()
{
    m_socket = std::make_unique<TUdpSocket>();
    m_received.clear();
    m_errors.clear();
    connect(m_socket.get(), &TUdpSocket::Received, this,
            [this](const QList<UdpDatagram> &datagrams) { m_received += datagrams; });
    connect(m_socket.get(), &TUdpSocket::Error, this, [this](const SocketError &error, const SocketAddress &peer) {
        m_errors.append({error, peer});
    });
}

void tst_UdpSocket::cleanup()
{
    m_socket.reset();
}

quint16 tst_UdpSocket::bind()
{
    m_socket->setPort(0);
    if (m_socket->setActive(true))
        return 0;
    return m_socket->LocalPort();
}

void tst_UdpSocket::skipWithoutIPv6(const char *address)
{
    if (QByteArray(address).contains(':') && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback address here: ::1 cannot be bound");
}

void tst_UdpSocket::boundariesKept_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("size");

    for (const char *address : {"127.0.0.1", "::1"}) {
        for (const int size : {0, 1, 1400, 65507})
            QTest::addRow("%s, %d bytes", address, size) << QByteArray(address) << size;
    }
    QTest::newRow("::1, largest IPv6") << QByteArray("::1") << int(TUdpSocket::LargestIPv6Datagram);
}

void tst_UdpSocket::boundariesKept()
{
    QFETCH(QByteArray, address);
    QFETCH(int, size);
    skipWithoutIPv6(address);

    const quint16 port = bind();
    QVERIFY(port != 0);
    UdpPeer peer(address);
    QVERIFY(peer.isOpen());
    // Each datagram twice, then a different one: three datagrams, never
    // run together nor cut.
    const QByteArray bytes = datagramBytes(size);
    const QByteArray other = datagramBytes(size, 2);
    QVERIFY(peer.sendTo(port, bytes));
    QVERIFY(peer.sendTo(port, bytes));
    QVERIFY(peer.sendTo(port, other));
    QTRY_COMPARE(m_received.size(), 3);
    QVERIFY(socketLoopPassed());
    QCOMPARE(m_received.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(m_received[i].peer, loopbackOf(address, peer.port()));
        QCOMPARE(m_received[i].bytes.size(), qsizetype(size));
    }
    QVERIFY(m_received[0].bytes == bytes && m_received[1].bytes == bytes && m_received[2].bytes == other);
    QCOMPARE(m_errors.size(), 0);
    QCOMPARE(m_socket->DroppedDatagrams(), quint64(0));
}

void tst_UdpSocket::sendsToEitherFamily_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1");
    QTest::newRow("IPv6") << QByteArray("::1");
}

void tst_UdpSocket::sendsToEitherFamily()
{
    QFETCH(QByteArray, address);
    skipWithoutIPv6(address);

    QVERIFY(bind() != 0);
    UdpPeer peer(address);
    const QByteArray bytes = datagramBytes(1400);
    QVERIFY(!m_socket->SendTo(loopbackOf(address, peer.port()), bytes));
    QVERIFY(!m_socket->SendTo(loopbackOf(address, peer.port()), QByteArray()));
    QByteArray got;
    QVERIFY(peer.receive(got));
    QVERIFY(got == bytes);
    QVERIFY(peer.receive(got));
    QCOMPARE(got, QByteArray());
}

void tst_UdpSocket::oversizeSendsNothing_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("size");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1") << int(TUdpSocket::LargestIPv4Datagram + 1);
    QTest::newRow("IPv6") << QByteArray("::1") << int(TUdpSocket::LargestIPv6Datagram + 1);
    QTest::newRow("IPv4, far over") << QByteArray("127.0.0.1") << 200000;
}

void tst_UdpSocket::oversizeSendsNothing()
{
    QFETCH(QByteArray, address);
    QFETCH(int, size);
    skipWithoutIPv6(address);

    QVERIFY(bind() != 0);
    UdpPeer peer(address);
    const std::optional<SocketError> failure = m_socket->SendTo(loopbackOf(address, peer.port()), datagramBytes(size));
    QVERIFY(failure);
    QCOMPARE(failure->code, EMSGSIZE);
    // The next datagram is the first one the peer sees.
    QVERIFY(!m_socket->SendTo(loopbackOf(address, peer.port()), "next"));
    QByteArray got;
    QVERIFY(peer.receive(got));
    QCOMPARE(got, QByteArray("next"));
}

void tst_UdpSocket::portUnreachableNamesDestination_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1");
    QTest::newRow("IPv6") << QByteArray("::1");
}

void tst_UdpSocket::portUnreachableNamesDestination()
{
    QFETCH(QByteArray, address);
    skipWithoutIPv6(address);

    QVERIFY(bind() != 0);
    const SocketAddress nobody = loopbackOf(address, unusedPort());
    QVERIFY(!m_socket->SendTo(nobody, "anyone?"));
    QTRY_COMPARE(m_errors.size(), 1);
    QCOMPARE(m_errors[0].first.code, ECONNREFUSED);
    QCOMPARE(m_errors[0].second, nobody);

    // The report is over: the next datagram goes, and the socket still reads.
    UdpPeer peer(address);
    QVERIFY(!m_socket->SendTo(nobody, "again"));
    QVERIFY(!m_socket->SendTo(loopbackOf(address, peer.port()), "ping"));
    QByteArray got;
    QVERIFY(peer.receive(got));
    QCOMPARE(got, QByteArray("ping"));
    QVERIFY(peer.sendTo(m_socket->LocalPort(), "pong"));
    QTRY_COMPARE(m_received.size(), 1);
    QTRY_COMPARE(m_errors.size(), 2);
    QVERIFY(socketLoopPassed());
    QCOMPARE(m_errors.size(), 2);
    QCOMPARE(m_errors[1].second, nobody);
}

void tst_UdpSocket::reportsOnlyAboutDestinationsSentTo_data()
{
    portUnreachableNamesDestination_data();
}

void tst_UdpSocket::reportsOnlyAboutDestinationsSentTo()
{
    QFETCH(QByteArray, address);
    skipWithoutIPv6(address);

    // A window of nothing: the real report of a closed port comes for a
    // destination as good as never sent to, as a forged one would.
    QVERIFY(bind() != 0);
    m_socket->setReportWindow(std::chrono::milliseconds(0));
    const SocketAddress nobody = loopbackOf(address, unusedPort());
    QVERIFY(!m_socket->SendTo(nobody, "anyone?"));
    QTRY_COMPARE(m_socket->IgnoredReports() + quint64(m_errors.size()), quint64(1));
    QVERIFY(socketLoopPassed());
    QCOMPARE(m_errors.size(), 0);
    QCOMPARE(m_socket->IgnoredReports(), quint64(1));

    // The socket still reads, and believes a report that comes in time.
    UdpPeer peer(address);
    QVERIFY(peer.sendTo(m_socket->LocalPort(), "still here"));
    QTRY_COMPARE(m_received.size(), 1);
    m_socket->setReportWindow(TUdpSocket::DefaultReportWindow);
    QVERIFY(!m_socket->SendTo(nobody, "again"));
    QTRY_COMPARE(m_errors.size(), 1);
    QCOMPARE(m_errors[0].first.code, ECONNREFUSED);
    QCOMPARE(m_errors[0].second, nobody);
    QCOMPARE(m_socket->IgnoredReports(), quint64(1));
}

void tst_UdpSocket::forgedReportIgnored_data()
{
    portUnreachableNamesDestination_data();
}

void tst_UdpSocket::forgedReportIgnored()
{
    QFETCH(QByteArray, address);
    skipWithoutIPv6(address);

    const quint16 port = bind();
    QVERIFY(port != 0);
    const quint16 never = unusedPort();
    const int code = forgePortUnreachable(address, port, never);
    if (code == EPERM || code == EACCES)
        QSKIP("a raw socket needs the right to open one (root, or CAP_NET_RAW)");
    QCOMPARE(code, 0);
    QTRY_COMPARE(m_socket->IgnoredReports() + quint64(m_errors.size()), quint64(1));
    QVERIFY(socketLoopPassed());
    QCOMPARE(m_errors.size(), 0);

    // The same report about a destination just sent to is believed.
    UdpPeer peer(address);
    const SocketAddress destination = loopbackOf(address, peer.port());
    QVERIFY(!m_socket->SendTo(destination, "ping"));
    QCOMPARE(forgePortUnreachable(address, port, peer.port()), 0);
    QTRY_COMPARE(m_errors.size(), 1);
    QCOMPARE(m_errors[0].first.code, ECONNREFUSED);
    QCOMPARE(m_errors[0].second, destination);
}

void tst_UdpSocket::dropsCountedWhilePaused()
{
    // A buffer as small as the system allows, which nobody reads meanwhile:
    // most of a burst is dropped, and the count says how many.
    m_socket->setReceiveBufferSize(1);
    const quint16 port = bind();
    QVERIFY(port != 0);
    m_socket->setReadingPaused(true);
    UdpPeer peer;
    const int sent = 200;
    for (int i = 0; i < sent; ++i)
        QVERIFY(peer.sendTo(port, datagramBytes(1000, quint32(i + 1))));
    QVERIFY(socketLoopPassed());
    QCOMPARE(m_received.size(), 0);

    m_socket->setReadingPaused(false);
    QTRY_VERIFY(!m_received.isEmpty());
    QVERIFY(socketLoopPassed());
    const qsizetype taken = m_received.size();
    // The system tells of drops with the next datagram it keeps after them.
    QVERIFY(peer.sendTo(port, "after"));
    QTRY_COMPARE(m_received.size(), taken + 1);
    QCOMPARE(m_received.last().bytes, QByteArray("after"));
    const quint64 dropped = m_socket->DroppedDatagrams();
    QVERIFY2(dropped > 0, qPrintable(QString::number(taken)));
    QCOMPARE(quint64(taken) + dropped, quint64(sent));
    // The first ones came; what came is whole.
    QVERIFY(m_received[0].bytes == datagramBytes(1000, 1));
}

void tst_UdpSocket::broadcastAllowed()
{
    // Loopback has a broadcast address of its own here: a socket bound to
    // every IPv4 address hears what goes to it.
    const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr *>(&any), sizeof any), 0);
    const quint16 port = localPortOf(listener);

    QVERIFY(bind() != 0);
    const std::optional<SocketError> failure = m_socket->SendTo(loopbackOf("127.255.255.255", port), "all");
    if (failure && failure->code == ENETUNREACH) {
        ::close(listener);
        QSKIP("no route to 127.255.255.255 here");
    }
    QVERIFY2(!failure, failure ? qPrintable(failure->text) : "");
    char got[8] = {};
    const timeval patience{5, 0};
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const ssize_t size = ::recv(listener, got, sizeof got, 0);
    ::close(listener);
    QCOMPARE(QByteArray(got, int(size)), QByteArray("all"));
}

void tst_UdpSocket::portInUse()
{
    UdpPeer other;
    m_socket->setPort(other.port());
    const std::optional<SocketError> failure = m_socket->setActive(true);
    QVERIFY(failure);
    QCOMPARE(failure->code, EADDRINUSE);
    QCOMPARE(QByteArray(failure->api), QByteArray("bind"));
    QVERIFY(!m_socket->Active());
    QCOMPARE(m_socket->LocalPort(), quint16(0));
}

void tst_UdpSocket::closedInsideHandler()
{
    const quint16 port = bind();
    QVERIFY(port != 0);
    int batches = 0;
    connect(m_socket.get(), &TUdpSocket::Received, this, [&] {
        ++batches;
        m_socket->setActive(false);
    });
    UdpPeer peer;
    for (int i = 0; i < 10; ++i)
        QVERIFY(peer.sendTo(port, "x"));
    QTRY_COMPARE(batches, 1);
    QVERIFY(socketLoopPassed());
    QCOMPARE(batches, 1);
    QVERIFY(!m_socket->Active());
}

QTEST_GUILESS_MAIN(tst_UdpSocket)
#include "tst_udpsocket.moc"
