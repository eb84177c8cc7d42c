#pragma once

#include "LoopbackAddress.h"
#include "LoopbackClient.h"

#include <QSocketNotifier>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

// The test's listening end on a loopback address, at a port of the system's choice.
// Either the test accepts when it wants to (takePending()), or the listener
// accepts as the event loop turns and keeps the connection it accepted
// last (connection()), which reads as the loop turns.
class LoopbackListener final
{
public:
    enum class Accepting {
        WhenAsked,
        AsTheLoopTurns
    };

    // On address: 127.0.0.1, or another loopback address such as ::1.
    explicit LoopbackListener(Accepting accepting = Accepting::WhenAsked, int reuseAddress = 0,
                              const char *address = "127.0.0.1")
    {
        const LoopbackAddress local(0, address);
        m_fd = ::socket(local.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuseAddress, sizeof reuseAddress);
        listening = m_fd >= 0 && ::bind(m_fd, local.get(), local.length) == 0 && ::listen(m_fd, 16) == 0;
        if (listening && accepting == Accepting::AsTheLoopTurns) {
            m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { acceptWaiting(); });
        }
    }
    ~LoopbackListener()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    int fd() const { return m_fd; }
    quint16 port() const { return localPortOf(m_fd); }

    // The next pending connection, for a LoopbackClient to take over; not
    // a descriptor (-1) when none waits.
    LoopbackClient::Descriptor takePending()
    {
        return LoopbackClient::Descriptor{::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
    }

    // The connection accepted last as the loop turned, or nullptr.
    LoopbackClient *connection() const { return m_connection.get(); }

    bool listening = false;

private:
    void acceptWaiting()
    {
        for (;;) {
            const LoopbackClient::Descriptor fd = takePending();
            if (int(fd) < 0)
                return;
            m_connection = std::make_unique<LoopbackClient>(fd, LoopbackClient::Reading::AsTheLoopTurns);
        }
    }

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<LoopbackClient> m_connection;
};
