#include "TypedAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

std::optional<SocketAddress> TypedAddressOf(const QString &text, quint16 port)
{
    for (const QChar c : text) {
        // inet_aton would stop at a zero character and take what comes before.
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
    }
    in_addr ipv4{};
    if (::inet_aton(text.toLatin1().constData(), &ipv4) != 0)
        return SocketAddress(ntohl(ipv4.s_addr), port);
    QStringView host(text);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return SocketAddress::parseHost(host, port);
}
