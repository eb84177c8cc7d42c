#pragma once

#include "ByteTransport.h"
#include "ConnectionEvent.h"
#include "ErrorEvent.h"
#include "SendQueue.h"
#include "SocketAddress.h"
#include "SocketLoop.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class SocketOwner;
struct SocketError;
struct iovec;

/* One TCP connection of a server or client component.

   Its life has one end. Every close, with the disconnect event or without
   one (the component drops it), leads to the same release: once it is
   closed and no handler of it is on the stack, its component is told once
   (SocketOwner::socketReleased) and the connection is handed to the event
   loop's deferred deletion, the one way it is ever destroyed. Until then
   the object stays valid, closed, for the handlers that still hold it; a
   component destroyed meanwhile is simply not told.

   Connecting -> Handshaking -> Connected -> Closed -> Released. An
   outgoing attempt starts in Connecting, an accepted connection in
   Handshaking, where its transport makes its own exchange before it
   carries data (none for plain TCP, which passes through at once); the
   connect event comes once that is over. From Connecting or Handshaking
   it goes straight to Closed when the attempt or the handshake fails, or
   it is dropped; a handshake that the transport limits in time fails with
   ETIMEDOUT once the limit has passed. */
class TCustomWinSocket final : public QObject, private SocketLoop::Watcher, private SendBudget::Waiter
{
    Q_OBJECT
    Q_DISABLE_COPY(TCustomWinSocket)

public:
    // Above this many unsent bytes the connection stops reading from its
    // peer, and it reads again once fewer than the low mark are left, so a
    // peer that sends but does not read cannot make us hold ever more. All
    // connections together keep to the thread's SendBudget as well.
    static constexpr qint64 QueueHighWater = 4 * 1024 * 1024;
    static constexpr qint64 QueueLowWater = 1024 * 1024;
    // The most one connection holds queued for a peer that does not read:
    // a send that would queue more is refused whole.
    static constexpr qint64 QueueLimit = 64 * 1024 * 1024;
    // The most one receive takes; more waiting takes a second receive.
    static constexpr qsizetype LargestSingleReceive = 512 * 1024;
    // The most a read takes while the thread's SendBudget is spent.
    static constexpr qsizetype SpentBudgetReceive = 16 * 1024;

    ~TCustomWinSocket() override;

    // Hands every byte to the connection: what the system does not take at
    // once is queued and written as the connection becomes writable. Returns
    // count, or -1 when the connection is closed or the send failed (the
    // error event and then the disconnect event have run inside the call).
    // A send that would take the queue past QueueLimit is refused: nothing
    // of it goes out, the error event reports kSendQueueFullCode, and the
    // connection stays as it was; the call returns -1.
    qint64 SendBuf(const char *data, qsizetype count);
    qint64 SendBytes(const QByteArray &bytes);
    // As SendBytes, but nothing goes out inside the call: every byte is
    // queued, in constant time, and written as the loop turns, so that a
    // send to thousands of connections does not hold up the caller. A send
    // that then fails raises the error event and the disconnect event from
    // the loop.
    qint64 SendBytesLater(const QByteArray &bytes);

    // The peer's address and port, as accept() gave them or as the attempt
    // was made to: a peer that has already gone has them too.
    const SocketAddress &Peer() const { return m_peer; }
    // The connection's own end, as the system bound it: known once the
    // connection is made, and kept after it has gone.
    const SocketAddress &Local() const { return m_local; }
    // Its address as text, without the port ("192.168.1.20"), and its port.
    QString RemoteAddress() const { return m_peer.hostText(); }
    quint16 RemotePort() const { return m_peer.port(); }

    bool Connected() const { return m_state == State::Connected; }
    using Ending = ConnectionEnding;
    Ending HowEnded() const { return m_ending; }
    // Bytes handed to a send that the system has not taken yet.
    qint64 BytesQueued() const { return m_queue.size(); }
    // Bytes the receives have returned, and bytes the system has taken from
    // the sends, since the connection was made.
    qint64 BytesReceived() const { return m_bytesReceived; }
    qint64 BytesSent() const { return m_bytesSent; }
    ConnectionCounters Counters() const { return {m_bytesReceived, m_bytesSent, m_queue.size()}; }
    // The connection as its events carry it, now.
    ConnectionEvent Event() const;

    // A server's connection: its place in the order of acceptance since the
    // server started listening (from 1), given once its handshake is over,
    // and when it was accepted. A client's connection has 0 and an invalid
    // time.
    quint64 AcceptNumber() const { return m_acceptNumber; }
    QDateTime AcceptTime() const;

    // Closes the connection as its peer's orderly close would: bytes still
    // queued go out first, and the disconnect event runs inside the call
    // (an attempt still connecting closes with the event too). Nothing
    // happens once it is closed.
    void Close();

    // What follows is for the component that holds the connection.

    // An accepted connection or an outgoing attempt on which connect() has
    // been called, over transport, held by component (which is owner).
    struct Start
    {
        SocketAddress peer;
        bool accepted;
        bool readingPaused;
    };
    TCustomWinSocket(std::unique_ptr<ByteTransport> transport, const Start &start, SocketOwner *owner,
                     QObject *component, std::shared_ptr<SocketLoop> loop);

    // Starts raising events; false (errno set) when the loop refuses. An
    // accepted connection first makes its handshake's first step, so that a
    // stream without one is connected at once: its owner is told so
    // (socketConnected), or of the handshake's failure, inside the call.
    bool Watch();

    // Given by the server when the connection joins its list.
    void setAcceptNumber(quint64 number) { m_acceptNumber = number; }
    // Whether the attempt reached its peer (its TCP connection was made),
    // whatever came of the handshake after: set as the connect succeeds,
    // whether or not the system can then say the connection's own end.
    bool ReachedPeer() const { return m_reachedPeer; }

    // Holds the release back while a handler of the connection runs: the
    // component raises each event of its own for the connection under one.
    class HandlerScope final
    {
    public:
        explicit HandlerScope(TCustomWinSocket *socket);
        ~HandlerScope();
        HandlerScope(const HandlerScope &) = delete;
        HandlerScope &operator=(const HandlerScope &) = delete;

    private:
        TCustomWinSocket *m_socket;
    };

    // An error met by the component on the connection: the error event, then
    // the disconnect event.
    void Fail(TErrorEvent event, int code);

    // Closes without any event; the release follows as for every close.
    void Drop();

    // Its counters for the server's list, which is told again
    // (SocketOwner::socketCounted) at their next change.
    ConnectionCounters TakeCounters()
    {
        m_countersTold = false;
        return Counters();
    }

    // Stops or resumes reading from the peer for the component's sake (its
    // consumer has fallen behind); the system's buffers then fill and TCP
    // slows the peer down.
    void setReadingPaused(bool paused);

    bool Released() const { return m_state == State::Released; }

    // What a relay needs to pass a half close and a reset on. Once set, the
    // peer's end of its stream no longer closes the connection: peerFinished
    // is raised and the connection goes on sending until ShutDownSending.
    void setKeepsOpenAfterPeerEnd(bool keep) { m_keepsOpenAfterPeerEnd = keep; }
    bool PeerFinished() const { return m_peerFinished; }
    // No more bytes are handed to the sends: once the queue has gone out,
    // the peer sees the end of the stream (its other direction stays open).
    // A connection whose peer has ended too then closes, with the
    // disconnect event.
    void ShutDownSending();
    bool SendingShutDown() const { return m_sendingShut; }
    // Closes at once, dropping what is queued, and the peer sees a reset;
    // the disconnect event runs inside the call.
    void Reset();

signals:
    // The queue has emptied: the system has taken every byte handed to the
    // sends, so a sender pacing itself by the queue may hand over more. Not
    // raised by a close, nor by a send taken whole at once.
    void queueDrained();
    // The peer has ended its stream, on a connection kept open after it
    // (setKeepsOpenAfterPeerEnd): nothing more will be read.
    void peerFinished();

private:
    enum class State {
        Connecting,
        Handshaking,
        Connected,
        Closed,
        Released
    };

    bool open() const
    {
        return m_state == State::Connecting || m_state == State::Handshaking || m_state == State::Connected;
    }
    void closeWithEvent(bool flushFirst);
    // The one way out of Connecting, Handshaking and Connected, into Closed.
    void closeDescriptor(bool flushFirst);
    // Registers with the loop for what the state waits for.
    bool watchNow();
    // Closed, and no handler of it on the stack: tells the owner, once.
    void release();
    bool readBlocked() const { return m_throttled || m_budgetHeld || m_readingPaused; }

    void socketReady(std::uint32_t events) override;
    void connectReady(std::uint32_t events);
    void handshakeReady(std::uint32_t events);
    // The handshake's next step: connected, still waiting, or failed.
    void handshakeStep();
    void handshakeOver();
    // The handshake is under way and waits: the transport's time limit runs.
    void startHandshakeLimit();
    void timerEvent(QTimerEvent *event) override;
    // The attempt or the handshake failed: closed, then the error event.
    void failAttempt(int code, const QString &detail);
    void inputReady(std::uint32_t events);
    // Sends what the system takes at once, unless bytes are queued already;
    // the count sent, or -1 after a failure.
    qsizetype sendDirect(const char *data, qsizetype count);
    // Whether count more bytes would take the queue past its limit; if so,
    // raises the error event.
    // Queues bytes shared with the caller, after as many as the system
    // takes at once when tryAtOnce is set.
    qint64 sendShared(const QByteArray &bytes, bool tryAtOnce);
    bool refusedOverLimit(qsizetype count);
    void raiseRead();
    /* Every byte waiting on the connection, in one byte string, which the
       read event carries; empty when nothing waits, and when the receive
       fails (its error event and disconnect event have run inside the
       call, before the read event). Should a failure come after part of it
       was taken, that part is still returned. While the thread's
       SendBudget is spent, at most SpentBudgetReceive bytes, and the rest
       raises another read event. */
    QByteArray receiveChunk();
    // A counter has changed: a server's connection tells its server once
    // until the server takes them.
    void countersChanged();
    // One receive into the parts in turn: the count taken (0 at the end of
    // the peer's stream), or -1 when nothing was waiting or after a failure.
    qsizetype receiveInto(iovec *parts, int count);
    void leaveRead();
    void holdWhileReading();
    // Input held inside the transport raises the next read event by itself.
    // Asked only where reading becomes possible again (after a read event,
    // the handshake, a pause or a hold ending): no readiness of the
    // descriptor would announce that input.
    void remindHeldInput();
    void peerClosed();
    // The queue is out after ShutDownSending: the end of the stream is said.
    void endSending();
    bool flushQueue();
    // Keeps the marks and the thread's budget up to date with the queue.
    void queueChanged();
    void budgetFreed() override;
    // The queue is gone with the descriptor: it no longer counts.
    void leaveBudget();
    void updateInterest();
    std::uint32_t wantedEvents() const;
    int bytesWaiting() const;
    void raiseError(TErrorEvent event, int code, const QString &detail = QString());

    std::unique_ptr<ByteTransport> m_transport; // null once closed
    State m_state;
    SocketAddress m_peer;
    SocketAddress m_local;
    SocketOwner *m_owner;
    QPointer<QObject> m_component; // the owner, while it exists
    std::shared_ptr<SocketLoop> m_loop;
    quint64 m_acceptNumber = 0;
    const qint64 m_acceptMsecs; // since the epoch
    quint64 m_key = 0;
    std::uint32_t m_interest = 0;
    SendQueue m_queue;
    qint64 m_bytesReceived = 0;
    qsizetype m_receiveSize = 4096; // what the next receive asks for, besides the overflow
    qint64 m_bytesSent = 0;
    int m_handlers = 0; // handler scopes of it on the stack
    bool m_reading = false; // its read handler is on the stack
    bool m_readHeld = false; // off the loop while its read handler is on the stack
    qint64 m_budgeted = 0; // what the thread's budget counts of the queue
    bool m_throttled = false; // not reading: too much is queued
    bool m_budgetHeld = false; // not reading: the queues together hold too much
    bool m_readingPaused = false; // not reading: the component asked so
    bool m_peerFinished = false; // the peer closed; the queue is still going out
    Ending m_ending = Ending::NotYet;
    bool m_reachedPeer; // accepted, or the attempt's TCP connection was made
    bool m_countersTold = false; // the server has been told of a change it has not taken yet
    bool m_keepsOpenAfterPeerEnd = false;
    bool m_sendingShut = false; // ShutDownSending was called
    bool m_sendingEnded = false; // and the end of the stream is said
    QBasicTimer m_handshakeLimit; // running while a handshake with a time limit waits
};
