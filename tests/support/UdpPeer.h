#pragma once

#include "LoopbackAddress.h"

#include <QByteArray>
#include <QString>
#include <QTest>
#include <QtGlobal>

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A device on the loopback network that talks UDP: a plain blocking socket
// bound to 127.0.0.1 or ::1 on a port the system picks.
class UdpPeer final
{
public:
    explicit UdpPeer(const char *address = "127.0.0.1") : m_address(address)
    {
        const LoopbackAddress local(0, address);
        m_fd = ::socket(local.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::bind(m_fd, local.get(), local.length) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~UdpPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    quint16 port() const { return localPortOf(m_fd); }
    // "127.0.0.1:5000" or "[::1]:5000", as the program shows a sender.
    QString text() const
    {
        const QString host = QString::fromLatin1(m_address);
        return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port());
    }

    // One datagram to port on the peer's own loopback address.
    bool sendTo(quint16 port, const QByteArray &bytes) const
    {
        const LoopbackAddress remote(port, m_address);
        return ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), 0, remote.get(), remote.length)
            == ssize_t(bytes.size());
    }
    // The next datagram, waiting up to timeoutMs while the event loop runs
    // (the program answers from it); false when none came.
    bool receive(QByteArray &bytes, int timeoutMs = 5000) const
    {
        const auto waiting = [this] {
            pollfd ready{m_fd, POLLIN, 0};
            return ::poll(&ready, 1, 0) == 1;
        };
        if (!QTest::qWaitFor(waiting, timeoutMs))
            return false;
        bytes.resize(65536);
        const ssize_t got = ::recv(m_fd, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT);
        if (got < 0)
            return false;
        bytes.resize(got);
        return true;
    }

private:
    const char *m_address;
    int m_fd = -1;
};
