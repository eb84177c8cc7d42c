#pragma once

#include "SocketAddress.h"

#include <QtGlobal>

struct iovec;

/* The byte stream below a connection: what its state machine reads,
   writes, shuts down and asks about. The plain TCP socket (TcpTransport) is
   one; a stream that encrypts, or any other, is another class implementing
   this, the state machine unchanged.

   Every call returns at once. A failure comes back as a negative errno,
   as libuv's callbacks have it (-EAGAIN: nothing to do now); an
   interrupted call is made again inside. One virtual call per receive or
   send, never per byte. Destroying the transport closes the stream. */
class ByteTransport
{
public:
    virtual ~ByteTransport() = default;

    // What the socket loop watches for readiness.
    virtual int descriptor() const = 0;
    // The stream's own end, as the system has bound it; the null address
    // when it cannot say.
    virtual SocketAddress localAddress() const = 0;

    // One receive into the parts in turn: the count taken, 0 at the end of
    // the peer's stream, or -errno.
    virtual qsizetype receive(iovec *parts, int count) = 0;
    // Whether a byte waits, without taking it: 1, 0 at the end of the
    // peer's stream, or -errno.
    virtual int peek() = 0;
    // Bytes waiting to be received, or -errno.
    virtual int bytesWaiting() const = 0;

    // What the stream takes of count bytes now, or -errno.
    virtual qsizetype send(const char *data, qsizetype count) = 0;
    // As send, over the parts in turn, in one call.
    virtual qsizetype sendParts(const iovec *parts, int count) = 0;
    // Bytes taken by a send that the peer has not acknowledged yet.
    virtual qint64 bytesUnacknowledged() const = 0;

    // The error the stream has met and not reported yet (taking it), or 0.
    virtual int takePendingError() = 0;
    // No more bytes go out; the peer sees the end of the stream.
    virtual void shutDownSending() = 0;
    // Closing drops whatever the stream still holds and tells the peer so
    // (a reset), rather than an orderly end.
    virtual void resetOnClose() = 0;

protected:
    ByteTransport() = default;
    ByteTransport(const ByteTransport &) = delete;
    ByteTransport &operator=(const ByteTransport &) = delete;
};
