#pragma once

#include "SocketAddress.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

struct iovec;

/* The byte stream below a connection: what its state machine reads,
   writes, shakes hands over, shuts down and asks about. The plain TCP
   socket (TcpTransport) is one; a stream that encrypts, or any other, is
   another class implementing this, the state machine unchanged.

   A stream with records of its own (TLS, say) may need the other readiness
   for a while (a receive that must first write, a send that must first
   read), may hold bytes inside itself that no readiness of the descriptor
   announces (input it has decoded, output it has not written yet), and may
   have to send bytes of its own to end the stream. The connection asks it
   which readiness to wait for and what a reported readiness lets go on,
   instead of assuming readable means receive and writable means send.

   Every call returns at once. A failure comes back as a negative errno,
   as libuv's callbacks have it (-EAGAIN: nothing to do now, wait for the
   readiness awaitedEvents() gives); an interrupted call is made again
   inside. One virtual call per receive or send, never per byte. Destroying
   the transport closes the stream. */
class ByteTransport
{
public:
    // What the connection is about to do on the stream, as a set.
    enum Activity : unsigned {
        Handshaking = 1, // the stream's own exchange before it carries data
        Receiving = 2,
        Sending = 4, // bytes queued, or held inside the stream, to go out
        Ending = 8, // saying the end of the stream (shutDownSending)
    };

    virtual ~ByteTransport() = default;

    // What the socket loop watches for readiness.
    virtual int descriptor() const = 0;
    // The stream's own end, as the system has bound it; the null address
    // when it cannot say.
    virtual SocketAddress localAddress() const = 0;

    // The readiness (epoll events) the descriptor must report before the
    // activities can go on: for a plain socket, readable and the peer's end
    // to receive, writable to send.
    virtual std::uint32_t awaitedEvents(unsigned activities) const = 0;
    // The activities that the readiness the loop reported lets go on.
    virtual unsigned readyActivities(std::uint32_t events) const = 0;

    // One step of the stream's own exchange before it carries data: 0 once
    // it is over (at once for a stream without one), -EAGAIN while it waits
    // for awaitedEvents(Handshaking), or the failure's -errno, which
    // failureDetail() may say more about.
    virtual int handshake() = 0;
    // What failed, in words for the log beside the code, when the code
    // alone does not say it (a certificate refused, say); empty otherwise.
    virtual QString failureDetail() const = 0;
    // How long the handshake may take, from the moment the stream is
    // connected, before the connection gives up on it; 0: no limit (a
    // stream without a handshake needs none).
    virtual int handshakeTimeLimitMs() const { return 0; }

    // One receive into the parts in turn: the count taken, 0 at the end of
    // the peer's stream, or -errno.
    virtual qsizetype receive(iovec *parts, int count) = 0;
    // What waits, given the readiness the loop has just reported: 1 when at
    // least a byte waits to be received, 0 when the peer has ended its
    // stream in order, -EAGAIN when nothing waits yet, or -errno when the
    // stream has failed (a reset; a stream with an end of its own that the
    // peer cut without it). This is where the end of the stream is found.
    virtual int inputWaiting(std::uint32_t events) = 0;
    // Whether input taken from the descriptor is held inside, ready to be
    // received: no readiness of the descriptor announces it.
    virtual bool holdsInput() const = 0;
    // At least as many bytes as a receive could take now, or -errno.
    virtual int bytesWaiting() const = 0;

    // What the stream takes of count bytes now, or -errno.
    virtual qsizetype send(const char *data, qsizetype count) = 0;
    // As send, over the parts in turn, in one call.
    virtual qsizetype sendParts(const iovec *parts, int count) = 0;
    // Whether bytes taken by a send, or made by the stream itself, are held
    // inside, not yet handed to the system; flushOutput() hands them over:
    // 0 once none is held, -EAGAIN, or -errno.
    virtual bool holdsOutput() const = 0;
    virtual int flushOutput() = 0;
    // Bytes taken by a send that the peer has not acknowledged yet, those
    // held inside included.
    virtual qint64 bytesUnacknowledged() const = 0;

    // The error the stream has met and not reported yet (taking it), or 0.
    virtual int takePendingError() = 0;
    // Whether an orderly close must say the end of the stream with bytes
    // of its own (a TLS close_notify), even with nothing queued; a plain
    // socket's end is said by closing it.
    virtual bool endsWithOwnBytes() const = 0;
    // No more bytes go out; the peer sees the end of the stream: 0 once it
    // is said, -EAGAIN while its bytes wait for awaitedEvents(Ending), or
    // -errno.
    virtual int shutDownSending() = 0;
    // Closing drops whatever the stream still holds and tells the peer so
    // (a reset), rather than an orderly end.
    virtual void resetOnClose() = 0;

protected:
    ByteTransport() = default;
    ByteTransport(const ByteTransport &) = delete;
    ByteTransport &operator=(const ByteTransport &) = delete;
};

// What a component makes a connection's transport over.
struct TransportStart
{
    // A non-blocking TCP socket, which the transport owns from then on.
    int descriptor = -1;
    // The server's end of an accepted connection, rather than a client's
    // attempt (on which connect() is called after the transport is made).
    bool accepted = false;
    // For a client's attempt to a host name, the name as it was typed
    // (what the peer's identity is checked against); empty otherwise.
    QString peerName;
};

// How a component makes the transport of each connection: null (with errno
// set, the descriptor closed) when it cannot.
using TransportFactory = std::function<std::unique_ptr<ByteTransport>(const TransportStart &start)>;
