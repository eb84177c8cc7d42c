/*
 * Reads address text into a value and writes it back, leaving the numbers themselves to inet_pton
 * and inet_ntop. Both families end up in the same sixteen bytes, with IPv4 stored behind the
 * mapped prefix, and the constructors settle family and scope once, so that comparing, hashing and
 * sorting need not know how an address was given. parse() splits off the port and hands the host
 * to parseHost(), which tries dotted IPv4 first and then IPv6 with an optional scope. A step that
 * fails yields nothing, not a partial address.
 */
#include "SocketAddress.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

// The last four bytes are left out and so start at zero; the IPv4 constructor fills them in.
constexpr SocketAddress::IPv6Bytes kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool isMapped(const SocketAddress::IPv6Bytes &bytes)
{
    // Only the first twelve bytes count, as the last four hold the IPv4 address itself.
    return std::equal(kMappedPrefix.begin(), kMappedPrefix.begin() + 12, bytes.begin());
}

/* The text as the C string inet_pton reads, or nothing when it could not
   be an address at all: inet_pton would stop at a zero character and take
   what comes before it, and reads only ASCII. */
std::optional<QByteArray> asciiOf(QStringView text)
{
    // INET6_ADDRSTRLEN includes the terminating zero, so text of that length is already too long.
    if (text.isEmpty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
    }
    return text.toLatin1();
}

std::optional<quint32> dottedIPv4(QStringView text)
{
    const std::optional<QByteArray> ascii = asciiOf(text);
    in_addr address{};
    if (!ascii || ::inet_pton(AF_INET, ascii->constData(), &address) != 1)
        return std::nullopt;
    // inet_pton writes network byte order, while the IPv4 constructor shifts a host-order value
    // apart.
    return ntohl(address.s_addr);
}

std::optional<SocketAddress::IPv6Bytes> ipv6Text(QStringView text)
{
    const std::optional<QByteArray> ascii = asciiOf(text);
    in6_addr address{};
    if (!ascii || ::inet_pton(AF_INET6, ascii->constData(), &address) != 1)
        return std::nullopt;
    SocketAddress::IPv6Bytes bytes;
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

// The interface a scope's text names: its name on this machine, or its
// number in decimal; nothing for any other text.
std::optional<quint32> scopeText(QStringView text)
{
    if (text.isEmpty() || text.size() >= IF_NAMESIZE)
        return std::nullopt;
    bool number = true;
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
        number = number && c >= u'0' && c <= u'9';
    }
    // Text of digits alone is taken as an index and never looked up as a name. Whether an
    // interface with that index exists is not checked.
    if (number) {
        bool ok = false;
        const quint32 index = text.toUInt(&ok);
        // Zero stands for no scope in the class, so "fe80::1%0" is refused instead of quietly
        // losing its scope.
        if (!ok || index == 0)
            return std::nullopt;
        return index;
    }
    const unsigned index = ::if_nametoindex(text.toLatin1().constData());
    if (index == 0)
        return std::nullopt;
    return quint32(index);
}

// 1 to 65535 in decimal digits only: no sign, no blanks, no other base.
std::optional<quint16> portText(QStringView text)
{
    // Five digits reach 99999 at most, so the sum below cannot overflow an int before the range
    // check. Leading zeros pass: "00080" is 80.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        port = port * 10 + (c.unicode() - u'0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

SocketAddress::SocketAddress(quint32 ipv4, quint16 port) : m_bytes(kMappedPrefix), m_port(port), m_family(Family::IPv4)
{
    // Most significant byte first, as inet_ntop expects: 0x7F000001 fills bytes 12 to 15 with 7F
    // 00 00 01.
    m_bytes[12] = quint8(ipv4 >> 24);
    m_bytes[13] = quint8(ipv4 >> 16);
    m_bytes[14] = quint8(ipv4 >> 8);
    m_bytes[15] = quint8(ipv4);
}

SocketAddress::SocketAddress(const IPv6Bytes &ipv6, quint16 port, quint32 scopeId)
    : m_bytes(ipv6), m_scopeId(isMapped(ipv6) ? 0 : scopeId), m_port(port),
      m_family(isMapped(ipv6) ? Family::IPv4 : Family::IPv6)
{
}

std::optional<SocketAddress> SocketAddress::parse(QStringView text)
{
    QStringView host;
    QStringView port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        // The size is checked before the character after the bracket is read, so "[::1]" without a
        // port does not index past the end.
        if (close < 0 || close + 1 >= text.size() || text[close + 1] != u':')
            return std::nullopt;
        // For "[::1]:5000" close is 4, so the host is the three characters from 1 and the port
        // starts at 6.
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
        // In brackets only IPv6 text, the way a URL writes it.
        if (host.contains(u'.') && !host.contains(u':'))
            return std::nullopt;
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon < 0)
            return std::nullopt;
        host = text.left(colon);
        port = text.mid(colon + 1);
        // Without brackets the port could not be told from the address.
        if (host.contains(u':'))
            return std::nullopt;
    }
    const std::optional<quint16> portNumber = portText(port);
    if (!portNumber)
        return std::nullopt;
    return parseHost(host, *portNumber);
}

std::optional<SocketAddress> SocketAddress::parseHost(QStringView text, quint16 port)
{
    if (const std::optional<SocketAddress> ipv4 = parseDottedIPv4(text, port))
        return ipv4;
    const qsizetype percent = text.indexOf(u'%');
    if (percent < 0) {
        if (const std::optional<IPv6Bytes> ipv6 = ipv6Text(text))
            return SocketAddress(*ipv6, port);
        return std::nullopt;
    }
    const std::optional<IPv6Bytes> ipv6 = ipv6Text(text.left(percent));
    const std::optional<quint32> scope = scopeText(text.mid(percent + 1));
    // An IPv4 address has no scope, not even as its IPv4-mapped form.
    if (!ipv6 || !scope || isMapped(*ipv6))
        return std::nullopt;
    return SocketAddress(*ipv6, port, *scope);
}

std::optional<SocketAddress> SocketAddress::parseDottedIPv4(QStringView text, quint16 port)
{
    if (const std::optional<quint32> ipv4 = dottedIPv4(text))
        return SocketAddress(*ipv4, port);
    return std::nullopt;
}

quint32 SocketAddress::toIPv4() const
{
    if (!isIPv4())
        return 0;
    return quint32(m_bytes[12]) << 24 | quint32(m_bytes[13]) << 16 | quint32(m_bytes[14]) << 8 | m_bytes[15];
}

SocketAddress SocketAddress::withPort(quint16 port) const
{
    SocketAddress address = *this;
    // The null address keeps port 0, so it stays equal to a default-constructed one.
    if (!isNull())
        address.m_port = port;
    return address;
}

QString SocketAddress::hostText() const
{
    char text[INET6_ADDRSTRLEN] = {};
    switch (m_family) {
    case Family::None:
        return QString();
    case Family::IPv4:
        ::inet_ntop(AF_INET, m_bytes.data() + 12, text, sizeof text);
        break;
    case Family::IPv6:
        ::inet_ntop(AF_INET6, m_bytes.data(), text, sizeof text);
        if (m_scopeId != 0) {
            // By its number where the interface has gone.
            char name[IF_NAMESIZE] = {};
            return QString::fromLatin1(text) + u'%'
                + (::if_indextoname(m_scopeId, name) ? QString::fromLatin1(name) : QString::number(m_scopeId));
        }
        break;
    }
    return QString::fromLatin1(text);
}

bool SocketAddress::isLoopback() const
{
    if (isIPv4())
        return toIPv4() >> 24 == 127;
    IPv6Bytes one{};
    one[15] = 1;
    return isIPv6() && m_bytes == one;
}

bool SocketAddress::isUnspecified() const
{
    return isIPv4() ? toIPv4() == 0 : isIPv6() && m_bytes == IPv6Bytes{};
}

QString SocketAddress::addressText() const
{
    // Only an IPv6 address can hold a scope, so rebuilding from the bytes keeps the family and
    // drops just the scope.
    return m_scopeId == 0 ? hostText() : SocketAddress(m_bytes, 0).hostText();
}

QString SocketAddress::toString() const
{
    switch (m_family) {
    case Family::None:
        return QString();
    case Family::IPv4:
        return hostText() + u':' + QString::number(m_port);
    case Family::IPv6:
        return u'[' + hostText() + QStringLiteral("]:") + QString::number(m_port);
    }
    return QString();
}

bool operator<(const SocketAddress &a, const SocketAddress &b)
{
    // The order of Family's enumerators is part of this ordering. The bytes are in network order,
    // so comparing them one by one gives numeric order.
    return std::tie(a.m_family, a.m_bytes, a.m_scopeId, a.m_port)
        < std::tie(b.m_family, b.m_bytes, b.m_scopeId, b.m_port);
}

size_t qHash(const SocketAddress &address, size_t seed)
{
    // An IPv4 address's bytes are its IPv4-mapped form, so only the null
    // address and [::]:0 need the family to tell them apart.
    const SocketAddress::IPv6Bytes bytes = address.toIPv6();
    return qHashMulti(seed, address.isNull(), address.port(), address.scopeId(), qHashBits(bytes.data(), bytes.size()));
}

QByteArray SocketAddress::sortKey() const
{
    if (isIPv4()) {
        const quint32 ipv4 = toIPv4();
        const char bytes[] = {4, char(ipv4 >> 24), char(ipv4 >> 16), char(ipv4 >> 8), char(ipv4)};
        return QByteArray(bytes, sizeof bytes);
    }
    QByteArray key = char(6) + QByteArray(reinterpret_cast<const char *>(m_bytes.data()), qsizetype(m_bytes.size()));
    // Without a scope the key is 17 bytes, with one 21. The shorter key is a prefix of the longer
    // and therefore sorts before it.
    if (m_scopeId != 0) {
        const char scope[] = {char(m_scopeId >> 24), char(m_scopeId >> 16), char(m_scopeId >> 8), char(m_scopeId)};
        key.append(scope, sizeof scope);
    }
    return key;
}
