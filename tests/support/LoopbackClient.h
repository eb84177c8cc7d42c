#pragma once

#include "LoopbackAddress.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

// The test's end of a TCP connection on a loopback address: a client it
// connects itself, or a connection a LoopbackListener accepted. It keeps
// everything it receives, either reading as the event loop turns, like the
// page, or only when take() asks, playing a device that stops reading.
class LoopbackClient final
{
public:
    enum class Reading {
        AsTheLoopTurns,
        WhenTaken
    };

    // Connects at once (the handshake completes in the kernel, whether or
    // not the other end has accepted yet), from the loopback address from to
    // the loopback address of its family: 127.0.0.1, or ::1 for an IPv6 one.
    explicit LoopbackClient(quint16 port, Reading reading = Reading::AsTheLoopTurns, const char *from = "127.0.0.1")
    {
        const LoopbackAddress local(0, from);
        const LoopbackAddress remote(port, local.family() == AF_INET6 ? "::1" : "127.0.0.1");
        m_fd = ::socket(local.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        connected = m_fd >= 0 && ::bind(m_fd, local.get(), local.length) == 0
            && ::connect(m_fd, remote.get(), remote.length) == 0;
        if (connected)
            follow(reading);
    }
    // Takes over a socket: one a listener accepted, or one the test made
    // and connects itself.
    enum class Descriptor : int {
    };
    explicit LoopbackClient(Descriptor fd, Reading reading = Reading::WhenTaken) : m_fd(int(fd))
    {
        connected = m_fd >= 0;
        if (connected)
            follow(reading);
    }
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient &) = delete;
    LoopbackClient &operator=(const LoopbackClient &) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    quint16 localPort() const { return localPortOf(m_fd); }

    // Sends every byte now, letting the event loop turn while the system
    // takes no more; false when the connection fails or stays full.
    bool send(const QByteArray &bytes) const
    {
        QDeadlineTimer deadline(10000);
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t sent =
                ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                done += sent;
            else if ((errno != EAGAIN && errno != EINTR) || deadline.hasExpired())
                return false;
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // Sends the block this many times as the system takes it, without waiting.
    void write(const QByteArray &bytes, int times = 1)
    {
        m_block = bytes;
        m_blocksLeft += times;
        writePending();
    }

    // Reads what has arrived so far, without waiting, into received; sets
    // closed once the other end has closed (in order or with a reset).
    QByteArray take()
    {
        QByteArray got;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buffer, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closed = true;
                if (m_readNotifier)
                    m_readNotifier->setEnabled(false);
                if (m_writeNotifier)
                    m_writeNotifier->setEnabled(false);
            }
            break;
        }
        received += got;
        return got;
    }

    // The end of the stream; the other end may still send.
    void finish() const { ::shutdown(m_fd, SHUT_WR); }
    // An orderly close.
    void close()
    {
        m_readNotifier.reset();
        m_writeNotifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Closes with SO_LINGER 0: the other end sees a reset.
    void reset()
    {
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        close();
    }

    bool connected = false;
    // The other end has closed the connection.
    bool closed = false;
    QByteArray received;

private:
    void follow(Reading reading)
    {
        if (reading == Reading::WhenTaken)
            return;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, [this] { take(); });
    }
    void writePending()
    {
        while (m_blocksLeft > 0 && !closed) {
            const ssize_t sent = ::send(m_fd, m_block.constData() + m_done, size_t(m_block.size() - m_done),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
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
        const bool waiting = m_blocksLeft > 0 && !closed;
        if (waiting && !m_writeNotifier) {
            m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
            QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, [this] { writePending(); });
        }
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(waiting);
    }

    int m_fd = -1;
    // What write() still has to send: the block, this many times, from m_done on.
    QByteArray m_block;
    qint64 m_blocksLeft = 0;
    qsizetype m_done = 0;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
};
