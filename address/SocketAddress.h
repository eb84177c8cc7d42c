#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <array>
#include <optional>

/* An IPv4 or IPv6 address with a port, as a value: what every address in
   the program travels as, from the system call that gave it to the text a
   page shows. Only the code that talks to the kernel converts it to and from
   sockaddr (net/KernelAddress.h).

   An IPv4-mapped IPv6 address (::ffff:a.b.c.d), as a dual-stack socket
   reports an IPv4 peer, is that IPv4 address: it compares, hashes and
   prints as one, so one peer never shows two ways.

   An IPv6 address may carry the scope it is reached through, the index of
   a network interface (as sin6_scope_id), which a link-local address such
   as fe80::1 needs to mean anything: written after a '%' as the
   interface's name or number ("fe80::1%eth0"), shown by its name. */
class SocketAddress final
{
public:
    using IPv6Bytes = std::array<quint8, 16>;

    // The null address: neither IPv4 nor IPv6, port 0, "" as text.
    SocketAddress() = default;
    // An IPv4 address in host byte order (127.0.0.1 is 0x7F000001).
    SocketAddress(quint32 ipv4, quint16 port);
    // An IPv6 address in network byte order, as in in6_addr, reached
    // through the interface scopeId (0: none; ignored for IPv4-mapped).
    SocketAddress(const IPv6Bytes &ipv6, quint16 port, quint32 scopeId = 0);

    // "127.0.0.1:5000" or "[::1]:5000", as toString() writes them: the port
    // is 1 to 65535 in decimal, and an IPv6 address needs its brackets.
    static std::optional<SocketAddress> parse(QStringView text);
    // A bare address without port, "127.0.0.1", "::1" or "fe80::1%lo",
    // given port. A scope names an interface of this machine, or is one's
    // number.
    static std::optional<SocketAddress> parseHost(QStringView text, quint16 port = 0);
    // Only the four dotted decimal numbers of an IPv4 address, as inet_pton
    // reads them: no IPv6 text, not even an IPv4-mapped one.
    static std::optional<SocketAddress> parseDottedIPv4(QStringView text, quint16 port = 0);

    bool isNull() const { return m_family == Family::None; }
    bool isIPv4() const { return m_family == Family::IPv4; }
    bool isIPv6() const { return m_family == Family::IPv6; }
    // 127.0.0.0/8 or ::1, whatever the port.
    bool isLoopback() const;
    // 0.0.0.0 or ::, whatever the port.
    bool isUnspecified() const;

    // The IPv4 address in host byte order; 0 unless isIPv4().
    quint32 toIPv4() const;
    // The IPv6 address in network byte order; an IPv4 address as its
    // IPv4-mapped form, all zero for the null address.
    IPv6Bytes toIPv6() const { return m_bytes; }
    quint16 port() const { return m_port; }
    SocketAddress withPort(quint16 port) const;
    // The interface an IPv6 address is reached through; 0 for none.
    quint32 scopeId() const { return m_scopeId; }

    // "127.0.0.1", "::1" or "fe80::1%lo", without the port; "" for the
    // null address.
    QString hostText() const;
    // The address alone, as a certificate names it: "fe80::1" for
    // "fe80::1%lo", which has no scope there.
    QString addressText() const;
    // "127.0.0.1:5000", "[::1]:5000" or "[fe80::1%lo]:5000"; "" for the
    // null address.
    QString toString() const;
    // Bytes that sort as lists of addresses do, without the port: IPv4 by
    // its value, then IPv6, an address without scope before the same with one.
    QByteArray sortKey() const;

    friend bool operator==(const SocketAddress &a, const SocketAddress &b)
    {
        return a.m_family == b.m_family && a.m_port == b.m_port && a.m_bytes == b.m_bytes && a.m_scopeId == b.m_scopeId;
    }
    friend bool operator!=(const SocketAddress &a, const SocketAddress &b) { return !(a == b); }
    // The null address first, then IPv4 by its 32-bit value, then IPv6 by
    // its bytes; the port decides between equal addresses.
    friend bool operator<(const SocketAddress &a, const SocketAddress &b);

private:
    enum class Family : quint8 {
        None,
        IPv4,
        IPv6
    };

    // IPv4 is kept in its IPv4-mapped form, so that both families compare
    // their bytes alike.
    IPv6Bytes m_bytes{};
    quint32 m_scopeId = 0;
    quint16 m_port = 0;
    Family m_family = Family::None;
};

// Equal addresses hash alike, for QHash and QSet.
size_t qHash(const SocketAddress &address, size_t seed = 0);

Q_DECLARE_METATYPE(SocketAddress)
