#pragma once

#include "ErrorEvent.h"
#include "SendQueue.h"
#include "SocketLoop.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <netinet/in.h>

class SocketOwner;

// One TCP connection of a server or client component. It lives as long as
// its component holds it: after it closes it stays valid until the handlers
// on the stack have returned, and is released on a later turn of the loop.
class TCustomWinSocket final : public QObject, private SocketLoop::Watcher
{
    Q_OBJECT
    Q_DISABLE_COPY(TCustomWinSocket)

public:
    // Above this many unsent bytes the connection stops reading from its
    // peer, and it reads again once fewer than the low mark are left, so a
    // peer that sends but does not read cannot make us hold ever more.
    static constexpr qint64 QueueHighWater = 4 * 1024 * 1024;
    static constexpr qint64 QueueLowWater = 1024 * 1024;
    // The most one connection holds queued for a peer that does not read:
    // a send that would queue more is refused whole.
    static constexpr qint64 QueueLimit = 64 * 1024 * 1024;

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

    // Every byte waiting on the connection, in one byte string; empty when
    // nothing waits, and after a failure (whose error event and disconnect
    // event have run inside the call).
    QByteArray ReceiveBytes();

    // The peer's dotted IPv4 address and its port, as accept() gave them or
    // as the attempt was made to: a peer that has already gone has them too.
    QString RemoteAddress() const;
    quint16 RemotePort() const;

    bool Connected() const { return m_state == State::Connected; }
    // Bytes handed to a send that the system has not taken yet.
    qint64 BytesQueued() const { return m_queue.size(); }
    // Bytes the receives have returned, and bytes the system has taken from
    // the sends, since the connection was made.
    qint64 BytesReceived() const { return m_bytesReceived; }
    qint64 BytesSent() const { return m_bytesSent; }

    // A server's connection: its place in the order of acceptance since the
    // server started listening (from 1), and when it was accepted. A
    // client's connection has 0 and an invalid time.
    quint64 AcceptNumber() const { return m_acceptNumber; }
    QDateTime AcceptTime() const;

    // Closes the connection as its peer's orderly close would: bytes still
    // queued go out first, and the disconnect event runs inside the call.
    // Nothing happens once it is closed.
    void Close();

private:
    friend class TServerSocket;
    friend class TClientSocket;

    enum class State { Connecting, Connected, Closed };

    // Keeps the connection alive while a call of it or a dispatch to it is
    // on the stack; a release asked for meanwhile happens when the last ends.
    class BusyScope final
    {
    public:
        explicit BusyScope(TCustomWinSocket *socket);
        ~BusyScope();
        BusyScope(const BusyScope &) = delete;
        BusyScope &operator=(const BusyScope &) = delete;

    private:
        TCustomWinSocket *m_socket;
    };

    TCustomWinSocket(int fd, State state, const sockaddr_in &peer, SocketOwner *owner,
                     std::shared_ptr<SocketLoop> loop);

    // Registers the descriptor with the loop; false (errno set) on failure.
    bool startWatching();
    // Closes and raises the disconnect event through the owner.
    void closeWithEvent(bool flushFirst);
    // Closes without any event, forgets the owner and is released: at once
    // when nothing of it is on the stack, otherwise as soon as that returns.
    void discard();
    // Asks for the deferred release.
    void release();
    void postRelease();

    // Stops or resumes reading from the peer for the component's sake
    // (its consumer has fallen behind); the system's buffers then fill and
    // TCP slows the peer down.
    void setReadPaused(bool paused);
    bool readBlocked() const { return m_throttled || m_readPaused; }

    void socketReady(std::uint32_t events) override;
    void connectReady(std::uint32_t events);
    void inputReady(std::uint32_t events);
    // Sends what the system takes at once, unless bytes are queued already;
    // the count sent, or -1 after a failure.
    qsizetype sendDirect(const char *data, qsizetype count);
    // Whether count more bytes would take the queue past its limit; if so,
    // raises the error event (throws if the handler left the code non-zero).
    bool refusedOverLimit(qsizetype count);
    // Raises the read event; waiting is what was just found waiting, for
    // the event's ReceiveBytes to take without asking again (-1: unknown).
    void raiseRead(int waiting = -1);
    void leaveRead();
    void peerClosed();
    bool flushQueue();
    void queueChanged();
    // An error met on the connection: error event, then the disconnect event;
    // throws if the handler left the code non-zero.
    void fail(TErrorEvent event, int code);
    void closeDescriptor(bool flushFirst);
    void updateInterest();
    std::uint32_t wantedEvents() const;
    int bytesWaiting() const;
    int takeSocketError() const;

    int m_fd;
    State m_state;
    sockaddr_in m_peer;
    SocketOwner *m_owner;
    std::shared_ptr<SocketLoop> m_loop;
    quint64 m_key = 0;
    std::uint32_t m_interest = 0;
    SendQueue m_queue;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesSent = 0;
    quint64 m_acceptNumber = 0;
    qint64 m_acceptMsecs = 0; // since the epoch
    int m_busy = 0;
    int m_readDepth = 0;
    int m_waitingAtRead = -1;    // bytes waiting when the read event was raised, until taken
    bool m_readHeld = false;     // off the loop while its read handler is on the stack
    bool m_throttled = false;    // not reading: too much is queued
    bool m_readPaused = false;   // not reading: the component asked so
    bool m_peerFinished = false; // the peer closed; the queue is still going out
    bool m_releaseAsked = false;
    bool m_releasePosted = false;
};
