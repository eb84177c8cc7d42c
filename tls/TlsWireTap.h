#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <functional>
#include <memory>

class TlsTransport;

/* What a connection's TLS transport tells of the bytes that cross its
   descriptor and of its secrets, for a capture that keeps the records
   themselves and the key log that decrypts them. Told on the transport's
   own thread, as each read or write happens: each way's bytes in the order
   they crossed, and each key-log line (SSLKEYLOGFILE's format, without its
   line break) as the library makes it. Never told a private key or a PSK. */
class TlsWireTap
{
public:
    enum class Direction {
        FromPeer, // read from the descriptor
        ToPeer, // handed to the system to send
    };

    virtual ~TlsWireTap() = default;

    virtual void wireBytes(Direction direction, const char *data, qsizetype size) = 0;
    virtual void keyLogLine(QByteArrayView line) = 0;

protected:
    TlsWireTap() = default;
    TlsWireTap(const TlsWireTap &) = delete;
    TlsWireTap &operator=(const TlsWireTap &) = delete;
};

// Makes the tap of a connection as its transport is made (null for none);
// the transport owns it and destroys it first of all its parts, so that
// its state (established(), descriptorEnded()) may still be asked then.
using TlsWireTapMaker = std::function<std::unique_ptr<TlsWireTap>(const TlsTransport &transport)>;
