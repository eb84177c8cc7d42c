#pragma once

#include "SocketError.h"

#include <QByteArray>

class TCustomWinSocket;

// The component that holds a connection and raises its events: the
// connection reports here, the component turns each report into its signal.
class SocketOwner
{
public:
    // An outgoing attempt has succeeded, or an accepted connection is up:
    // either once its transport's handshake is over.
    virtual void socketConnected(TCustomWinSocket *socket) = 0;
    // What was waiting has been received as chunk (empty when nothing was
    // waiting, or when the receive failed: its error and disconnect were
    // reported first).
    virtual void socketRead(TCustomWinSocket *socket, const QByteArray &chunk) = 0;
    // An outgoing attempt that fails, or a handshake that fails (on either
    // side), reports eeConnect with the socket already closed, and no
    // disconnect event follows.
    virtual void socketError(TCustomWinSocket *socket, const SocketError &error) = 0;
    // The connection has been closed; the owner raises the disconnect event.
    virtual void socketDisconnected(TCustomWinSocket *socket) = 0;
    // Told once: the connection is closed and no handler of it is on the
    // stack. It is destroyed on a later turn of the loop, by its deferred
    // deletion; the owner only lets go of it.
    virtual void socketReleased(TCustomWinSocket *socket) = 0;
    // A listed connection's counters have changed since the owner last took
    // them (TCustomWinSocket::TakeCounters): told once until then.
    virtual void socketCounted(TCustomWinSocket *) {}
    // Everything queued has gone out (after its queueDrained signal): an
    // owner of many connections passes it on in one signal of its own, so
    // that nobody connects to each connection.
    virtual void socketDrained(TCustomWinSocket *) {}

protected:
    ~SocketOwner() = default;
};
