#pragma once

#include "ByteTransport.h"
#include "SendQueue.h"
#include "SocketLoop.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

// Closes a connection that still has bytes queued for its peer, or whose
// transport still has bytes of its own to send: the queue goes out first,
// then what the transport holds, then its end of the stream is said (for a
// transport that says it with bytes of its own, as soon as they go out),
// and the peer's remaining bytes are received and dropped until it ends
// too, so that it sees an orderly close rather than a reset. Every
// readiness and every end is the transport's to tell. Nothing of it
// reaches a component; it ends by itself
// once done. A peer that has not taken every byte when the time limit
// passes, or when the program ends at once, gets a reset instead of an
// orderly close, so that it can tell the stream was cut.
class LingeringClose final : public QObject, private SocketLoop::Watcher
{
    Q_OBJECT
    Q_DISABLE_COPY(LingeringClose)

public:
    static constexpr int TimeLimitMs = 30000;

    // Takes over the stream (no longer watched by anyone) and its queue;
    // with the queue empty, its end has been asked for and waits.
    static void start(std::shared_ptr<SocketLoop> loop, std::unique_ptr<ByteTransport> transport, SendQueue &&queue);

    // Connections of this thread still lingering.
    static int pending();

    // Connections of this thread that have ended, so far, without their
    // peers having taken every byte: reset by us, or failed.
    static quint64 undeliveredCount();

    // For the end of the program: runs the event loop until every lingering
    // connection has delivered what it holds (its peer has acknowledged
    // every byte) or has passed its time limit.
    static void drainAll();

    // Ends every lingering connection now, resetting those whose peers
    // have not taken every byte.
    static void abortAll();

private:
    LingeringClose(std::shared_ptr<SocketLoop> loop, std::unique_ptr<ByteTransport> transport, SendQueue &&queue);
    ~LingeringClose() override;

    void socketReady(std::uint32_t events) override;
    // What is queued and what the transport holds go out; false once it
    // has finished meanwhile.
    bool flushOutput();
    void shutDownSending();
    void updateInterest();
    std::uint32_t wantedEvents() const;
    void checkDelivered();
    void timeLimitPassed();
    void finish();
    void finishWithReset();
    // The connection has failed (reset by its peer, a send refused):
    // what it still held is lost.
    void finishFailed();
    // Bytes queued here or held by the system that the peer has not acknowledged.
    bool undelivered() const;

    std::shared_ptr<SocketLoop> m_loop;
    std::unique_ptr<ByteTransport> m_transport;
    SendQueue m_queue;
    quint64 m_key = 0;
    std::uint32_t m_interest = 0;
    bool m_sendingShutDown = false;
    bool m_peerDone = false; // the peer has ended its stream, or failed
    bool m_finished = false;
    // Ended without its peer having taken every byte.
    bool m_lost = false;
    QTimer m_timeLimit;
    QTimer m_deliveryCheck;
};
