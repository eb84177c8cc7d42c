/*
 * Checks a socket address value and host name rule from text to kernel form and back. Text goes
 * through parse(), parseHost() or parseDottedIPv4(), the value is compared, ordered, hashed and
 * written out again, and the kernel tests carry it through a sockaddr_storage. One rule runs
 * through the tables: an IPv4-mapped IPv6 address becomes plain IPv4 however it enters. The rows
 * with a scope name the interface "lo", so they need a Linux machine that has it. Tests share no
 * state beyond the constants and helpers at the top, so they can run in any order.
 */
#include "HostName.h"
#include "KernelAddress.h"
#include "SocketAddress.h"

#include <QSet>
#include <QTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace {

// Sixteen bytes in network order, the highest first, so the final 1 makes ::1.
const SocketAddress::IPv6Bytes kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// The mapped form is ten zero bytes, two of 0xFF, then the four IPv4 octets: ::ffff:127.0.0.1.
const SocketAddress::IPv6Bytes kMappedLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};

// The loopback interface's number, "lo" by name on Linux.
quint32 loopbackIndex()
{
    // Gives 0 when no interface has that name, and 0 is also what an address without a scope
    // reports.
    return ::if_nametoindex("lo");
}

// For rows that need a ready value. It runs while the tables are built, and as it returns a value
// it can't use QVERIFY, which leaves with a bare return; a bad literal therefore ends the program,
// and no row is built from an empty optional.
SocketAddress parsed(const QString &text)
{
    // Only text that parse() accepts can be used here, so port 0 and the null address have to be
    // built with a constructor instead.
    const std::optional<SocketAddress> address = SocketAddress::parse(text);
    if (!address)
        qFatal("the test's own address %s does not parse", qPrintable(text));
    return *address;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot named before the suffix, which then runs once for each row; the slots without such a
// partner run once.
class tst_Address final : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parseHost_data();
    void parseHost();
    void hostName_data();
    void hostName();
    void formatting_data();
    void formatting();
    void ordering_data();
    void ordering();
    void equalValues_data();
    void equalValues();
    void differentValues_data();
    void differentValues();
    void nullAddress();
    void kernelRoundTrip_data();
    void kernelRoundTrip();
    void kernelMappedIsIPv4();
    void scopedAddress();
};

// Values are streamed in the order the columns are added and must have the column's type, which is
// why the port is an int here and not a quint16. A plain string literal is stored as a QString.
void tst_Address::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("ipv4");
    QTest::addColumn<int>("port");

    QTest::newRow("ipv4") << "127.0.0.1:5000" << true << "127.0.0.1:5000" << true << 5000;
    QTest::newRow("ipv6 in brackets") << "[::1]:5000" << true << "[::1]:5000" << false << 5000;
    QTest::newRow("ipv6 written out") << "[0:0:0:0:0:0:0:1]:80" << true << "[::1]:80" << false << 80;
    QTest::newRow("ipv6 upper case") << "[FE80::AB]:80" << true << "[fe80::ab]:80" << false << 80;
    // The mapped form loses its brackets along with its IPv6 nature: it is written, and reports
    // itself, as IPv4.
    QTest::newRow("ipv4-mapped") << "[::ffff:127.0.0.1]:5000" << true << "127.0.0.1:5000" << true << 5000;
    QTest::newRow("lowest port") << "10.0.0.1:1" << true << "10.0.0.1:1" << true << 1;
    QTest::newRow("highest port") << "10.0.0.1:65535" << true << "10.0.0.1:65535" << true << 65535;
    // A port is read as decimal even with a zero in front, so 080 is 80, and the zero is not
    // written back.
    QTest::newRow("port with leading zero") << "10.0.0.1:080" << true << "10.0.0.1:80" << true << 80;

    // Fills the column of rejected rows; parse() returns before it fetches the last three columns
    // of such a row.
    const QString none;
    QTest::newRow("empty") << "" << false << none << false << 0;
    QTest::newRow("missing port") << "127.0.0.1" << false << none << false << 0;
    QTest::newRow("empty port") << "127.0.0.1:" << false << none << false << 0;
    QTest::newRow("port 0") << "127.0.0.1:0" << false << none << false << 0;
    QTest::newRow("port 65536") << "127.0.0.1:65536" << false << none << false << 0;
    // The value would be 80, which is in range, so this row fails on the number of digits alone.
    // Compare 080 above, which is accepted.
    QTest::newRow("port of six digits") << "127.0.0.1:000080" << false << none << false << 0;
    QTest::newRow("signed port") << "127.0.0.1:+80" << false << none << false << 0;
    QTest::newRow("hex port") << "127.0.0.1:0x50" << false << none << false << 0;
    QTest::newRow("junk") << "junk" << false << none << false << 0;
    QTest::newRow("host name") << "localhost:80" << false << none << false << 0;
    QTest::newRow("1.2.3") << "1.2.3:80" << false << none << false << 0;
    QTest::newRow("octet 256") << "1.2.3.256:80" << false << none << false << 0;
    QTest::newRow("blank before") << " 1.2.3.4:80" << false << none << false << 0;
    QTest::newRow("blank after") << "1.2.3.4:80 " << false << none << false << 0;
    QTest::newRow("zero character") << QStringLiteral("1.2.3.4\0junk:80") << false << none << false << 0;
    // Without brackets the last colon is ambiguous: "::1:5000" is itself a complete IPv6 address.
    QTest::newRow("ipv6 without brackets") << "::1:5000" << false << none << false << 0;
    QTest::newRow("ipv6 brackets unclosed") << "[::1:5000" << false << none << false << 0;
    QTest::newRow("ipv6 without port") << "[::1]" << false << none << false << 0;
    QTest::newRow("ipv6 empty port") << "[::1]:" << false << none << false << 0;
    QTest::newRow("ipv4 in brackets") << "[127.0.0.1]:80" << false << none << false << 0;
    // The loopback interface, which every machine has, by name and number.
    QTest::newRow("ipv6 scope") << "[fe80::1%lo]:80" << true << "[fe80::1%lo]:80" << false << 80;
    // QString::arg() replaces only %1 and leaves the first percent sign, so interface 1 gives
    // "[fe80::1%1]:80". The number is turned back into the name when written.
    QTest::newRow("ipv6 scope by number")
        << QStringLiteral("[fe80::1%%1]:80").arg(loopbackIndex()) << true << "[fe80::1%lo]:80" << false << 80;
    QTest::newRow("ipv6 scope of no interface") << "[fe80::1%nosuch0]:80" << false << none << false << 0;
    QTest::newRow("ipv6 empty scope") << "[fe80::1%]:80" << false << none << false << 0;
    // 0 stands for "no scope" in an address, so it can't be given as one explicitly.
    QTest::newRow("ipv6 scope 0") << "[fe80::1%0]:80" << false << none << false << 0;
    QTest::newRow("ipv6 scope without brackets") << "fe80::1%lo:80" << false << none << false << 0;
    // The mapped address would become IPv4, which has no scope to keep the interface in.
    QTest::newRow("ipv4-mapped with scope") << "[::ffff:127.0.0.1%lo]:80" << false << none << false << 0;
}

void tst_Address::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);

    const std::optional<SocketAddress> address = SocketAddress::parse(text);
    // A failed QCOMPARE returns from the test, so the lines below reach into the optional only
    // when it holds a value.
    QCOMPARE(address.has_value(), accepted);
    if (!accepted)
        return;
    QFETCH(QString, written);
    QFETCH(bool, ipv4);
    QFETCH(int, port);
    QCOMPARE(address->toString(), written);
    QCOMPARE(address->isIPv4(), ipv4);
    QCOMPARE(address->isIPv6(), !ipv4);
    QCOMPARE(int(address->port()), port);
    // What it writes reads back as the same address.
    QCOMPARE(SocketAddress::parse(written), address);
}

// Here the text is a host alone, with no port and no brackets. "host" tells whether parseHost()
// takes it, "dotted" whether the stricter parseDottedIPv4() takes it too.
void tst_Address::parseHost_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("host");
    QTest::addColumn<bool>("dotted");
    QTest::addColumn<QString>("hostText");

    QTest::newRow("ipv4") << "127.0.0.1" << true << true << "127.0.0.1";
    QTest::newRow("ipv6") << "::1" << true << false << "::1";
    QTest::newRow("ipv4-mapped") << "::ffff:10.0.0.1" << true << false << "10.0.0.1";
    QTest::newRow("empty") << "" << false << false << QString();
    QTest::newRow("1.2.3") << "1.2.3" << false << false << QString();
    // Octets are stricter than ports: 01 is refused here, while port 080 is accepted. Some readers
    // take a leading zero as octal.
    QTest::newRow("leading zero") << "127.0.0.01" << false << false << QString();
    QTest::newRow("inet_addr's short form") << "127.1" << false << false << QString();
    QTest::newRow("in brackets") << "[::1]" << false << false << QString();
    QTest::newRow("with port") << "127.0.0.1:80" << false << false << QString();
    QTest::newRow("ipv6 scope") << "fe80::1%lo" << true << false << "fe80::1%lo";
    QTest::newRow("loopback with scope") << "::1%lo" << true << false << "::1%lo";
    QTest::newRow("ipv4 with scope") << "127.0.0.1%lo" << false << false << QString();
    QTest::newRow("scope twice") << "fe80::1%lo%lo" << false << false << QString();
}

void tst_Address::parseHost()
{
    QFETCH(QString, text);
    QFETCH(bool, host);
    QFETCH(bool, dotted);
    QFETCH(QString, hostText);

    // The port is passed beside the text, and 7 is there only to be found again in the result.
    const std::optional<SocketAddress> address = SocketAddress::parseHost(text, 7);
    QCOMPARE(address.has_value(), host);
    if (host) {
        QCOMPARE(address->hostText(), hostText);
        QCOMPARE(int(address->port()), 7);
    }
    // Four dotted numbers only, never IPv6 text.
    const std::optional<SocketAddress> ipv4 = SocketAddress::parseDottedIPv4(text, 7);
    // Checked for refused hosts as well, so text that parseHost() rejects must not get through the
    // dotted form.
    QCOMPARE(ipv4.has_value(), dotted);
    if (dotted)
        QCOMPARE(ipv4, address);
}

void tst_Address::hostName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    // 63 characters is the longest label DNS allows; the rows below try 63 and 64.
    const QString label63(63, u'a');
    // Four labels and their dots, 253 characters.
    const QString name253 = label63 + u'.' + label63 + u'.' + label63 + u'.' + QString(61, u'd');

    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("one letter") << "a" << true;
    QTest::newRow("dotted") << "iot.example.com" << true;
    QTest::newRow("trailing dot") << "iot.example.com." << true;
    QTest::newRow("upper case") << "IoT.Example.COM" << true;
    QTest::newRow("hyphen inside") << "my-device.lan" << true;
    QTest::newRow("underscore") << "_dtu.plant_2.lan" << true;
    QTest::newRow("digits first") << "3com.com" << true;
    QTest::newRow("digit labels before") << "10.0.0.x" << true;
    // Names outside ASCII are accepted as typed, and so is the xn-- form that DNS carries.
    QTest::newRow("chinese") << QStringLiteral("例子.测试") << true;
    QTest::newRow("umlaut") << QStringLiteral("bücher.de") << true;
    QTest::newRow("ace form") << "xn--fsqu00a.xn--0zwm56d" << true;
    QTest::newRow("label of 63") << label63 + QStringLiteral(".com") << true;
    // The sum is 3 * 63 letters, 3 dots and 61 letters: 189 + 3 + 61 = 253.
    QTest::newRow("name of 253") << name253 << true;
    // 254 characters with the dot, yet accepted: the final dot marks the root and isn't counted in
    // the length.
    QTest::newRow("name of 253 and dot") << name253 + u'.' << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot alone") << "." << false;
    QTest::newRow("leading dot") << ".example.com" << false;
    QTest::newRow("empty label") << "iot..example.com" << false;
    QTest::newRow("two trailing dots") << "example.com.." << false;
    QTest::newRow("leading hyphen") << "-iot.example.com" << false;
    QTest::newRow("trailing hyphen") << "iot-.example.com" << false;
    QTest::newRow("label of 64") << QString(64, u'a') + QStringLiteral(".com") << false;
    // The extra letter makes the last label 62 long, still within 63, so only the total of 254 can
    // be the cause of the refusal.
    QTest::newRow("name of 254") << name253 + u'd' << false;
    QTest::newRow("blank inside") << "iot example.com" << false;
    QTest::newRow("blank before") << " localhost" << false;
    QTest::newRow("with port") << "localhost:80" << false;
    QTest::newRow("slash") << "iot/example" << false;
    QTest::newRow("percent") << "iot%20.com" << false;
    QTest::newRow("wildcard") << "*.example.com" << false;
    QTest::newRow("zero character") << QStringLiteral("iot\0.com") << false;
    QTest::newRow("number") << "123" << false;
    QTest::newRow("1.2.3") << "1.2.3" << false;
    QTest::newRow("octet 256") << "127.0.0.256" << false;
    QTest::newRow("ipv4") << "127.0.0.1" << false;
    QTest::newRow("ipv4 and dot") << "127.0.0.1." << false;
    QTest::newRow("ipv6") << "::1" << false;
    QTest::newRow("ipv6 in brackets") << "[::1]" << false;
}

void tst_Address::hostName()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);

    QCOMPARE(IsHostName(text), accepted);
}

void tst_Address::formatting_data()
{
    QTest::addColumn<SocketAddress>("address");
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ipv4");

    // The number holds the first octet in its highest byte: 0x7F000001 is 7F.00.00.01, or
    // 127.0.0.1. It is not in network byte order.
    QTest::newRow("ipv4 loopback") << SocketAddress(0x7F000001, 5000) << "127.0.0.1"
                                   << "127.0.0.1:5000" << true;
    QTest::newRow("ipv4 any") << SocketAddress(0, 1) << "0.0.0.0"
                              << "0.0.0.0:1" << true;
    QTest::newRow("ipv4 broadcast") << SocketAddress(0xFFFFFFFF, 65535) << "255.255.255.255"
                                    << "255.255.255.255:65535" << true;
    QTest::newRow("ipv6 loopback") << SocketAddress(kLoopback6, 5000) << "::1"
                                   << "[::1]:5000" << false;
    QTest::newRow("ipv6 any") << SocketAddress(SocketAddress::IPv6Bytes{}, 80) << "::"
                              << "[::]:80" << false;
    QTest::newRow("ipv4-mapped") << SocketAddress(kMappedLoopback, 5000) << "127.0.0.1"
                                 << "127.0.0.1:5000" << true;
    // A constructor takes port 0, though parse() refuses it in text.
    QTest::newRow("port 0") << SocketAddress(0x0A000001, 0) << "10.0.0.1"
                            << "10.0.0.1:0" << true;
}

void tst_Address::formatting()
{
    QFETCH(SocketAddress, address);
    QFETCH(QString, hostText);
    QFETCH(QString, text);
    QFETCH(bool, ipv4);

    QCOMPARE(address.hostText(), hostText);
    QCOMPARE(address.toString(), text);
    QCOMPARE(address.isIPv4(), ipv4);
    QCOMPARE(address.isIPv6(), !ipv4);
    QVERIFY(!address.isNull());
    QCOMPARE(SocketAddress::parseHost(hostText, address.port()), address);
}

// Together the rows fix the order: IPv4 before IPv6, then the address, then the scope, and the
// port last.
void tst_Address::ordering_data()
{
    QTest::addColumn<SocketAddress>("lower");
    QTest::addColumn<SocketAddress>("higher");

    // As text "10.0.0.1" would sort before "9.0.0.1".
    QTest::newRow("ipv4 by value, not text") << parsed("9.0.0.1:1") << parsed("10.0.0.1:1");
    QTest::newRow("ipv4 highest octet first") << parsed("1.255.255.255:1") << parsed("2.0.0.0:1");
    // 0x7FFFFFFF against 0x80000000: compared as signed numbers, the second would be negative and
    // come first.
    QTest::newRow("ipv4 above the sign bit") << parsed("127.255.255.255:1") << parsed("128.0.0.0:1");
    QTest::newRow("ipv4 before the port") << parsed("1.2.3.4:65535") << parsed("1.2.3.5:1");
    QTest::newRow("same address, port") << parsed("1.2.3.4:80") << parsed("1.2.3.4:443");
    // The highest IPv4 address and port against the lowest IPv6 address, with the lowest port that
    // parse() takes.
    QTest::newRow("ipv4 before ipv6") << parsed("255.255.255.255:65535") << parsed("[::]:1");
    // The last four bytes are 0 0 0 2 against 0 1 0 0, so the earlier byte decides. Compared as
    // text the order would be reversed.
    QTest::newRow("ipv6 by bytes") << parsed("[::2]:1") << parsed("[::1:0]:1");
    QTest::newRow("same ipv6, port") << parsed("[::1]:80") << parsed("[::1]:443");
    // The ports run the other way, 443 before 80, which shows that the scope is compared before
    // the port.
    QTest::newRow("without scope, then with") << parsed("[fe80::1]:443") << parsed("[fe80::1%lo]:80");
}

void tst_Address::ordering()
{
    QFETCH(SocketAddress, lower);
    QFETCH(SocketAddress, higher);

    QVERIFY(lower < higher);
    QVERIFY(!(higher < lower));
    QVERIFY(lower != higher);
    QVERIFY(!(lower < lower));
    // The null address sorts below the lower value of each row, IPv4 and IPv6 alike.
    QVERIFY(SocketAddress() < lower);
}

void tst_Address::equalValues_data()
{
    QTest::addColumn<SocketAddress>("a");
    QTest::addColumn<SocketAddress>("b");

    // C0.A8.01.14 in hexadecimal is 192.168.1.20.
    QTest::newRow("ipv4 parsed and built") << parsed("192.168.1.20:1024") << SocketAddress(0xC0A80114, 1024);
    QTest::newRow("ipv4-mapped and ipv4") << parsed("[::ffff:127.0.0.1]:80") << parsed("127.0.0.1:80");
    QTest::newRow("mapped bytes and ipv4") << SocketAddress(kMappedLoopback, 80) << SocketAddress(0x7F000001, 80);
    QTest::newRow("ipv6 short and long") << parsed("[0:0::1]:80") << SocketAddress(kLoopback6, 80);
    QTest::newRow("port given later") << SocketAddress(0x7F000001, 1).withPort(80) << parsed("127.0.0.1:80");
    QTest::newRow("null") << SocketAddress() << SocketAddress();
}

void tst_Address::equalValues()
{
    QFETCH(SocketAddress, a);
    QFETCH(SocketAddress, b);

    QVERIFY(a == b);
    QVERIFY(!(a != b));
    QVERIFY(!(a < b) && !(b < a));
    // Equal values must hash alike, with the default seed and with a given one, or a QSet would
    // keep both as separate entries.
    QCOMPARE(qHash(a), qHash(b));
    QCOMPARE(qHash(a, 42), qHash(b, 42));
    QCOMPARE(QSet<SocketAddress>({a, b}).size(), 1);
    QCOMPARE(a.toString(), b.toString());
}

void tst_Address::differentValues_data()
{
    QTest::addColumn<SocketAddress>("a");
    QTest::addColumn<SocketAddress>("b");

    QTest::newRow("port") << parsed("127.0.0.1:80") << parsed("127.0.0.1:81");
    QTest::newRow("ipv4 address") << parsed("127.0.0.1:80") << parsed("127.0.0.2:80");
    // ::127.0.0.1, the old IPv4-compatible form, is an IPv6 address of its own.
    QTest::newRow("ipv4-compatible") << parsed("127.0.0.1:80") << parsed("[::7f00:1]:80");
    QTest::newRow("ipv6 address") << parsed("[::1]:80") << parsed("[::2]:80");
    QTest::newRow("ipv6 scope") << parsed("[fe80::1]:80") << parsed("[fe80::1%lo]:80");
    // Null is a state of its own and not the value zero, so it differs from both addresses made of
    // zeros.
    QTest::newRow("null and 0.0.0.0:0") << SocketAddress() << SocketAddress(0, 0);
    QTest::newRow("null and [::]:0") << SocketAddress() << SocketAddress(SocketAddress::IPv6Bytes{}, 0);
}

void tst_Address::differentValues()
{
    QFETCH(SocketAddress, a);
    QFETCH(SocketAddress, b);

    QVERIFY(a != b);
    QVERIFY(!(a == b));
    // Exactly one of the two must be lower. If neither were, a sorted container would treat them
    // as the same key although == tells them apart.
    QVERIFY((a < b) != (b < a));
    // The hashes aren't compared, since unequal values may collide; the set must hold both even
    // then.
    QCOMPARE(QSet<SocketAddress>({a, b}).size(), 2);
}

void tst_Address::nullAddress()
{
    const SocketAddress null;
    QVERIFY(null.isNull());
    QVERIFY(!null.isIPv4());
    QVERIFY(!null.isIPv6());
    QCOMPARE(null.port(), quint16(0));
    QCOMPARE(null.hostText(), QString());
    QCOMPARE(null.toString(), QString());
    // A null address stays null: it has no port to give.
    QVERIFY(null.withPort(80).isNull());
}

void tst_Address::kernelRoundTrip_data()
{
    // "family" is what the kernel form must carry, and it also tells kernelRoundTrip() which
    // structure to read the storage as.
    QTest::addColumn<SocketAddress>("address");
    QTest::addColumn<int>("family");

    QTest::newRow("ipv4") << parsed("192.168.1.20:1024") << AF_INET;
    QTest::newRow("ipv4 high port") << parsed("127.0.0.1:65535") << AF_INET;
    QTest::newRow("ipv6") << parsed("[2001:db8::7]:443") << AF_INET6;
    QTest::newRow("ipv6 loopback") << parsed("[::1]:1") << AF_INET6;
    QTest::newRow("ipv6 link-local with scope") << parsed("[fe80::1%lo]:5000") << AF_INET6;
}

void tst_Address::kernelRoundTrip()
{
    QFETCH(SocketAddress, address);
    QFETCH(int, family);

    sockaddr_storage kernel{};
    // The returned length depends on the family and is what a system call such as bind() or
    // connect() needs next to the storage, which is larger than either structure.
    const socklen_t length = ToKernelAddress(address, kernel);
    QCOMPARE(int(kernel.ss_family), family);
    QCOMPARE(length, socklen_t(family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
    QCOMPARE(SocketAddressOf(kernel, length), address);

    // What the system reads: the port in network byte order.
    quint16 networkPort = 0;
    if (family == AF_INET)
        networkPort = reinterpret_cast<const sockaddr_in &>(kernel).sin_port;
    else
        networkPort = reinterpret_cast<const sockaddr_in6 &>(kernel).sin6_port;
    // Port 1024 is 0x0400, stored as the bytes 04 00. Read without ntohs() on a little-endian
    // machine it would be 4.
    QCOMPARE(ntohs(networkPort), address.port());
    // And the interface an IPv6 address is reached through.
    if (family == AF_INET6)
        QCOMPARE(reinterpret_cast<const sockaddr_in6 &>(kernel).sin6_scope_id, address.scopeId());

    // Cut short, or of another family, it is no address.
    QVERIFY(SocketAddressOf(kernel, length - 1).isNull());
    // Only the family changes in this copy and the length stays full, so the family alone must
    // make the result null.
    sockaddr_storage other = kernel;
    other.ss_family = AF_UNIX;
    QVERIFY(SocketAddressOf(other, length).isNull());
}

void tst_Address::kernelMappedIsIPv4()
{
    // What a dual-stack socket reports of an IPv4 peer.
    sockaddr_in6 mapped{};
    // The family says IPv6 although the peer is IPv4; only the address bytes tell, so the
    // conversion has to look at them.
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(5000);
    std::memcpy(&mapped.sin6_addr, kMappedLoopback.data(), kMappedLoopback.size());
    sockaddr_storage kernel{};
    // The structure is filled by its own type and then copied, as SocketAddressOf() takes the
    // general storage.
    std::memcpy(&kernel, &mapped, sizeof mapped);

    const SocketAddress address = SocketAddressOf(kernel, sizeof mapped);
    QVERIFY(address.isIPv4());
    QCOMPARE(address.toString(), QStringLiteral("127.0.0.1:5000"));
    QCOMPARE(address, SocketAddress(0x7F000001, 5000));
}

// A link-local address is written with its interface, by name, and kept
// apart from the same address on another interface.
void tst_Address::scopedAddress()
{
    const std::optional<SocketAddress> address = SocketAddress::parseHost(QStringLiteral("fe80::1%lo"), 5000);
    QVERIFY(address);
    QCOMPARE(address->scopeId(), loopbackIndex());
    QCOMPARE(address->hostText(), QStringLiteral("fe80::1%lo"));
    QCOMPARE(address->toString(), QStringLiteral("[fe80::1%lo]:5000"));
    // As a certificate names it: the address alone.
    QCOMPARE(address->addressText(), QStringLiteral("fe80::1"));
    // An IPv4 address has no scope to leave out, so its text is unchanged.
    QCOMPARE(SocketAddress::parseHost(QStringLiteral("127.0.0.1"))->addressText(), QStringLiteral("127.0.0.1"));
    // Changing the port must keep the scope, or the new address would no longer name its
    // interface.
    QCOMPARE(address->withPort(80).scopeId(), loopbackIndex());
    QCOMPARE(SocketAddress::parseHost(QStringLiteral("fe80::1"))->scopeId(), 0u);
    // The two differ only in scope, so the scope must be part of the hash.
    QVERIFY(qHash(*address) != qHash(*SocketAddress::parseHost(QStringLiteral("fe80::1"), 5000)));

    // The scope the system reports, as accept() or recvfrom() fill it in.
    sockaddr_in6 kernel{};
    kernel.sin6_family = AF_INET6;
    kernel.sin6_port = htons(5000);
    kernel.sin6_scope_id = loopbackIndex();
    // inet_pton() returns 1 on success, 0 for text that is no address and -1 for an unknown
    // family.
    QCOMPARE(::inet_pton(AF_INET6, "fe80::1", &kernel.sin6_addr), 1);
    sockaddr_storage storage{};
    std::memcpy(&storage, &kernel, sizeof kernel);
    // Both routes, the typed "%lo" and the number from the system, must end in the same value, or
    // a peer would not match the address entered for it.
    QCOMPARE(SocketAddressOf(storage, sizeof kernel), *address);
    // An interface whose number has no name (gone since) shows its number.
    const SocketAddress gone(address->toIPv6(), 5000, 999999);
    // Relies on no interface having the number 999999. The address itself stays valid and
    // printable without a name.
    QCOMPARE(gone.hostText(), QStringLiteral("fe80::1%999999"));
}

// Runs on QCoreApplication, so these tests need no display. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Address)
#include "tst_address.moc"
