#pragma once

#include "ByteTransport.h"
#include "ConnectionEvent.h"
#include "ErrorEvent.h"
#include "HostLookup.h"
#include "SocketAddress.h"
#include "SocketError.h"
#include "SocketOwner.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class SocketLoop;
class TCustomWinSocket;

// How each attempt's socket is set up before it connects. As made, it is
// left as the system makes it: bound by the system, no keepalive, Nagle on.
struct ClientSocketOptions
{
    // The local end to bind to: an IPv4 or IPv6 address as typed, empty for
    // any address of the remote's family; port 0 for one the system picks.
    // Both left so, the socket is not bound before it connects.
    QString localAddress;
    quint16 localPort = 0;
    // Seconds idle before keepalive probes start; 0 leaves keepalive off.
    int keepAliveIdleSeconds = 0;
    // TCP_NODELAY: each send goes out at once, without waiting for more.
    bool noDelay = false;
};

// One outgoing TCP connection to an IPv4 or IPv6 address, or to a host name.
// Lookups, attempts and the connection run without blocking the thread:
// their outcome comes as the signals, on the thread's event loop.
class TClientSocket final : public QObject, private SocketOwner
{
    Q_OBJECT
    Q_DISABLE_COPY(TClientSocket)

public:
    explicit TClientSocket(QObject *parent = nullptr);
    ~TClientSocket() override;

    // Read at each attempt: an IPv4 address as inet_addr reads it (dotted
    // decimal, also its short, octal and hex forms) or an IPv6 address, with
    // or without brackets, is connected to at once; any other text is a
    // host name, looked up first, and each of its addresses is tried in
    // turn until one connects. An empty text fails the attempt (code 1110).
    QString Address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }

    // Stored unchanged; the attempt uses its low 16 bits.
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }

    // True from just before the connect event to just before the disconnect event.
    bool Active() const { return m_active; }
    // An attempt has been started and has neither succeeded nor failed:
    // its name is being looked up, or one of its addresses connected to.
    bool Connecting() const { return (m_current && !m_active) || m_lookup; }

    // true while not Active: starts a new attempt in place of any pending one
    // and returns at once; an attempt to an address typed as one that cannot
    // start (no socket, or connect() refused at once, after the disconnect
    // event) returns its failure. A name's attempt fails only through the
    // error event: eeLookup when the name does not resolve (Socket null,
    // SocketError::detail naming it), or eeConnect with the last address's
    // failure once every address has failed (Socket null when that address
    // was refused at once). false: closes the connection, raising the
    // disconnect event inside the call, or drops a pending attempt, lookup
    // included, silently.
    std::optional<SocketError> setActive(bool active);

    // Read at each attempt. A socket that cannot be set up so (its local
    // address in use, say) fails the attempt with the error event eeConnect,
    // Socket null and SocketError::detail naming what was refused.
    void setOptions(const ClientSocketOptions &options) { m_options = options; }
    const ClientSocketOptions &options() const { return m_options; }

    // What looks names up, on a thread of its own; the system's resolver
    // unless set.
    void setHostResolver(HostResolver resolver) { m_resolver = std::move(resolver); }

    // What each attempt's transport is made by: plain TCP unless set. Read
    // at each attempt. An attempt whose handshake fails is over (the next
    // addresses of a name are not tried: the peer answered), with the
    // error event eeConnect, its detail saying what the transport found.
    void setTransportFactory(TransportFactory factory);

    // While paused, the connection does not read from its peer: for a
    // consumer of the read events that has fallen behind.
    void setReadingPaused(bool paused);
    bool ReadingPaused() const { return m_readingPaused; }

    // The current connection or attempt, or nullptr.
    TCustomWinSocket *Socket() const { return m_current; }

signals:
    // As TServerSocket's: each event carries what happened as values, and
    // Socket is the connection to send through or close meanwhile.
    void Connect(TCustomWinSocket *Socket, const ConnectionEvent &Event);
    void Disconnect(TCustomWinSocket *Socket, const ConnectionEvent &Event);
    void Read(TCustomWinSocket *Socket, const QByteArray &Chunk, const ConnectionEvent &Event);
    // The handlers of these signals must not throw (see TServerSocket).
    // Event is empty where Socket is null.
    void Error(TCustomWinSocket *Socket, const SocketError &Error, const ConnectionEvent &Event);

private:
    std::optional<SocketError> start();
    void dropAttempt();
    // The attempt's socket for remote, made the current attempt, and its
    // descriptor in fd; null with errno set when no socket can be made.
    TCustomWinSocket *newAttempt(const SocketAddress &remote, int &fd, const QString &peerName = QString());
    // Sets fd up as the options say, before it connects to remote.
    std::optional<SocketError> setUp(int fd, const SocketAddress &remote) const;
    // Starts connecting the attempt; 0, or the code it was refused with at once.
    int startConnect(TCustomWinSocket *socket, int fd, const SocketAddress &remote);
    void lookedUp(const HostLookupResult &result);
    // Tries the name's addresses not tried yet, in order, until one is under
    // way; when none is left, the last failure is the attempt's.
    void tryNextAddress(int lastCode);

    void socketConnected(TCustomWinSocket *socket) override;
    void socketRead(TCustomWinSocket *socket, const QByteArray &chunk) override;
    void socketError(TCustomWinSocket *socket, const SocketError &error) override;
    void socketDisconnected(TCustomWinSocket *socket) override;
    void socketReleased(TCustomWinSocket *socket) override;

    QString m_address;
    int m_port = 0;
    bool m_active = false;
    bool m_readingPaused = false;
    TCustomWinSocket *m_current = nullptr;
    // The name being looked up, and then its addresses still to try.
    std::unique_ptr<HostLookup> m_lookup;
    QList<SocketAddress> m_untried;
    HostResolver m_resolver = ResolveWithSystem;
    TransportFactory m_transportFactory;
    ClientSocketOptions m_options;
    std::shared_ptr<SocketLoop> m_loop;
};
