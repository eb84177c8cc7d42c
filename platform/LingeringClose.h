#pragma once

#include "SendQueue.h"
#include "SocketLoop.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

// Closes a connection that still has bytes queued for its peer: the queue
// goes out first, then our side is shut down and the peer's remaining bytes
// are read and dropped until it closes too, so that it sees an orderly close
// rather than a reset. Nothing of it reaches a component; it ends by itself
// once done, or after a time limit for a peer that no longer reads.
class LingeringClose final : public QObject, private SocketLoop::Watcher
{
    Q_OBJECT
    Q_DISABLE_COPY(LingeringClose)

public:
    static constexpr int TimeLimitMs = 30000;

    // Takes over fd (no longer watched by anyone) and its queue.
    static void start(std::shared_ptr<SocketLoop> loop, int fd, SendQueue &&queue);

private:
    LingeringClose(std::shared_ptr<SocketLoop> loop, int fd, SendQueue &&queue);
    ~LingeringClose() override;

    void socketReady(std::uint32_t events) override;
    void shutDownSending();
    void finish();

    std::shared_ptr<SocketLoop> m_loop;
    int m_fd;
    SendQueue m_queue;
    quint64 m_key = 0;
    QTimer m_timeLimit;
};
