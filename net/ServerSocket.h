#pragma once

#include "ByteTransport.h"
#include "ConnectionEvent.h"
#include "ErrorEvent.h"
#include "SocketAddress.h"
#include "SocketError.h"
#include "SocketLoop.h"
#include "SocketOwner.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TCustomWinSocket;

// A listening TCP socket on every local IPv4 and IPv6 address and the connections it
// has accepted, in the order of acceptance. Everything runs on the thread's
// event loop without blocking; the system's reports come as the signals.
class TServerSocket final : public QObject, private SocketLoop::Watcher, private SocketOwner
{
    Q_OBJECT
    Q_DISABLE_COPY(TServerSocket)

public:
    explicit TServerSocket(QObject *parent = nullptr);
    ~TServerSocket() override;

    // Stored unchanged; listening uses its low 16 bits.
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }

    bool Active() const { return m_listener >= 0; }
    // true: listen, or return the failure and stay inactive; false: close
    // every connection without events, newest first, then stop.
    std::optional<SocketError> setActive(bool active);

    // What each accepted connection's transport is made by: plain TCP
    // unless set. Read at each accept.
    void setTransportFactory(TransportFactory factory);

    // How long a listening socket that failed is left alone before it is
    // tried again; 250 ms unless set.
    void setRetryInterval(std::chrono::milliseconds interval) { m_retry.setInterval(interval); }

    // The port actually bound, or 0 while inactive.
    quint16 LocalPort() const;

    // While paused, no connection reads from its peer: for a consumer of
    // the read events that has fallen behind.
    void setReadingPaused(bool paused);
    bool ReadingPaused() const { return m_readingPaused; }

    // A check that a new connection must pass, and that may fail: it runs
    // right after the connect event and returns the failure's text, or
    // nothing when the connection passes. A failure goes to the installed
    // failure handler (SocketFailure.h), and the connection is dropped
    // without a disconnect event.
    using ConnectionCheck = std::function<std::optional<QString>(TCustomWinSocket *Socket)>;
    void setConnectionCheck(ConnectionCheck check) { m_connectionCheck = std::move(check); }

    // The connections in the order of acceptance, each listed once its
    // transport's handshake is over (at once for plain TCP), just before its
    // connect event; one whose handshake fails is never listed, and its
    // error event (eeConnect) is all that is heard of it. A closed one stays listed
    // and counted until a later turn of the loop, so that the indices hold
    // while a handler loops over them. A pointer from here is valid on this
    // turn of the loop: keep the accept number instead, and look it up again.
    int ActiveConnections() const { return int(m_connections.size()); }
    TCustomWinSocket *Connections(int index) const { return m_connections.value(index); }
    // The listed connection accepted as acceptNumber, or null once it has
    // left the list.
    TCustomWinSocket *Connection(quint64 acceptNumber) const;

    // The counters of every listed connection whose counters have changed
    // since the last call, one snapshot each, in the order they changed:
    // for the one list that mirrors the connections. Costs time in
    // proportion to the connections that changed, not to all of them.
    QList<ConnectionSnapshot> TakeCounterChanges();

signals:
    // Each event carries what happened as values (Event; a read event its
    // chunk, every byte that was waiting); Socket is the connection to send
    // through or close while the handler runs.
    void ClientConnect(TCustomWinSocket *Socket, const ConnectionEvent &Event);
    void ClientDisconnect(TCustomWinSocket *Socket, const ConnectionEvent &Event);
    void ClientRead(TCustomWinSocket *Socket, const QByteArray &Chunk, const ConnectionEvent &Event);
    // The handlers of these signals must not throw: a failure is shown by
    // the handler's own guard.
    // Socket is null for eeAccept: out of descriptors, reported once while
    // it lasts (the pending clients are closed meanwhile); Event is then
    // empty. eeConnect is a handshake that failed, on a connection never
    // listed.
    void ClientError(TCustomWinSocket *Socket, const SocketError &Error, const ConnectionEvent &Event);

    // The list of connections changes: one, accepted as AcceptNumber, is
    // appended (before its connect event), the one at Index has left it (on
    // its release, after its disconnect event, once no handler holds it),
    // or every one is about to be dropped (the server stops). Whoever
    // mirrors the list follows it with these and TakeCounterChanges alone.
    void ConnectionAdded(quint64 AcceptNumber, const ConnectionEvent &Event);
    void ConnectionRemoved(int Index, quint64 AcceptNumber);
    void ConnectionsDropping();
    // A connection's queue has drained (its queueDrained, for all of them).
    void ClientQueueDrained(quint64 AcceptNumber);

private:
    std::optional<SocketError> start();
    void stop();
    void socketReady(std::uint32_t events) override;
    void adopt(int fd, const SocketAddress &peer);
    // Lists a connection whose handshake is over and raises its connect event.
    void admit(TCustomWinSocket *socket);
    bool shedPending(int code);
    void forget(TCustomWinSocket *socket, quint64 acceptNumber);
    // The error event of kind eeAccept, without a connection; false when
    // the handler has stopped or restarted the server meanwhile.
    bool reportAcceptError(int code);
    void pauseAccepting();
    void resumeAccepting();
    void acceptFailed(int code);

    void socketConnected(TCustomWinSocket *socket) override;
    void socketRead(TCustomWinSocket *socket, const QByteArray &chunk) override;
    void socketError(TCustomWinSocket *socket, const SocketError &error) override;
    void socketDisconnected(TCustomWinSocket *socket) override;
    void socketReleased(TCustomWinSocket *socket) override;
    void socketCounted(TCustomWinSocket *socket) override;
    void socketDrained(TCustomWinSocket *socket) override;

    int m_port = 0;
    int m_listener = -1;
    int m_spare = -1; // kept open to be given up when descriptors run out
    quint64 m_key = 0;
    quint64 m_generation = 0; // one more at every start and stop
    quint64 m_accepted = 0; // connections accepted since the last start
    bool m_outOfDescriptors = false; // reported in this episode
    bool m_dropping = false; // stop() is dropping every listed connection
    bool m_acceptFailing = false; // reported in this episode
    bool m_readingPaused = false;
    QList<TCustomWinSocket *> m_connections;
    QSet<TCustomWinSocket *> m_handshaking; // accepted, not listed yet
    std::vector<quint64> m_counted; // listed connections whose counters changed, by number
    TransportFactory m_transportFactory;
    ConnectionCheck m_connectionCheck;
    std::shared_ptr<SocketLoop> m_loop;
    QTimer m_retry;
};
