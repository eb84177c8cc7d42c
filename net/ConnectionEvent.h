#pragma once

#include "SocketAddress.h"

#include <QtGlobal>

// What a connection has counted so far, read at one moment.
struct ConnectionCounters
{
    qint64 received = 0; // bytes the receives have returned
    qint64 sent = 0; // bytes the system has taken from the sends
    qint64 queued = 0; // bytes handed to a send that the system has not taken yet

    bool operator==(const ConnectionCounters &other) const
    {
        return received == other.received && sent == other.sent && queued == other.queued;
    }
    bool operator!=(const ConnectionCounters &other) const { return !(*this == other); }
};

// How a connection ended, once it has: by its peer's close (the peer
// finished and everything queued went out), by this end's, or by a failure
// such as a reset, whose error event came first.
enum class ConnectionEnding : quint8 {
    NotYet,
    ClosedByPeer,
    ClosedHere,
    Failed
};

/* What a connection's event tells, as values taken when it happened: which
   connection (its number and its two ends), its counters after the event
   (after the chunk of a read event, before anything its handler sends) and,
   at its disconnect event, how it ended. Kept on the stack for the event:
   nothing is allocated to make one. */
struct ConnectionEvent
{
    // A server's connection: its place in the order of acceptance since the
    // server started listening (from 1). A client's connection: 0.
    quint64 id = 0;
    SocketAddress peer; // the peer's address and port
    SocketAddress local; // its own end; null before it is connected, or when the system cannot say
    qint64 acceptMsecs = 0; // when a server accepted it, since the epoch; 0 for a client's
    ConnectionCounters counters;
    ConnectionEnding ending = ConnectionEnding::NotYet;
};

// A listed connection's counters as its server hands them over.
struct ConnectionSnapshot
{
    quint64 id = 0;
    ConnectionCounters counters;
};
