#pragma once

#include "LoopbackAddress.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

// A client on a loopback address, driven by the event loop like the page:
// it sends what it is given as the system takes it, and keeps everything
// it receives.
class LoopbackClient final
{
public:
    LoopbackClient(quint16 port, const char *from = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = loopback(0, from);
        const sockaddr_in remote = loopback(port);
        connected = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0
                && ::connect(m_fd, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) == 0
                && ::fcntl(m_fd, F_SETFL, O_NONBLOCK) == 0;
        if (!connected)
            return;
        m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, [this] { readWaiting(); });
        m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, [this] { writePending(); });
    }
    ~LoopbackClient() { drop(); }
    LoopbackClient(const LoopbackClient &) = delete;
    LoopbackClient &operator=(const LoopbackClient &) = delete;

    void write(const QByteArray &bytes, int times = 1)
    {
        m_block = bytes;
        m_blocksLeft += times;
        writePending();
    }
    // An orderly close.
    void close() { drop(); }
    // Closes with SO_LINGER 0: the server sees a reset.
    void reset()
    {
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        drop();
    }

    quint16 localPort() const { return localPortOf(m_fd); }

    bool connected = false;
    // The server has closed the connection.
    bool closedByServer = false;
    QByteArray received;

private:
    void readWaiting()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                closedByServer = true;
                m_readNotifier->setEnabled(false);
                m_writeNotifier->setEnabled(false);
            }
            return;
        }
    }
    void writePending()
    {
        while (m_blocksLeft > 0 && !closedByServer) {
            const ssize_t sent = ::send(m_fd, m_block.constData() + m_done, size_t(m_block.size() - m_done),
                                        MSG_NOSIGNAL);
            if (sent >= 0) {
                m_done += sent;
                if (m_done == m_block.size()) {
                    m_done = 0;
                    --m_blocksLeft;
                }
            } else if (errno != EAGAIN && errno != EINTR) {
                m_blocksLeft = 0;
            } else {
                break;
            }
        }
        m_writeNotifier->setEnabled(m_blocksLeft > 0 && !closedByServer);
    }
    void drop()
    {
        m_readNotifier.reset();
        m_writeNotifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    // What is still to be sent: the block, this many times, from m_done on.
    QByteArray m_block;
    qint64 m_blocksLeft = 0;
    qsizetype m_done = 0;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
};
