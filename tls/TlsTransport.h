#pragma once

#include "ByteTransport.h"
#include "OpenSslHandles.h"
#include "TcpTransport.h"
#include "TlsConnectionInfo.h"
#include "TlsContext.h"
#include "TlsFailure.h"
#include "TlsWireTap.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class TlsTransport;

// Told once of each connection's handshake, when it is over or has failed:
// what it negotiated, its key log and its failure are there to take.
using TlsHandshakeObserver = std::function<void(const TlsTransport &transport)>;

/* A TLS connection over a non-blocking TCP socket, made with OpenSSL on the
   connection's own descriptor and our socket loop.

   Records are read straight from the descriptor into the library; what it
   writes goes straight to the descriptor, and what the system does not take
   at once is held here (holdsOutput) and written as the descriptor becomes
   writable, so that the library never waits to write and a send never has
   to be made again with the same bytes. Decrypted bytes the library holds
   are held input; the peer's close_notify is the orderly end of its stream,
   its close without one a stream cut short (EPROTO); our end is said with
   close_notify. Failures are EPROTO (or the system's code) with a detail in
   words, Chinese with the library's own reason.

   Its key log (SSLKEYLOGFILE's lines) is kept here alone, for the capture:
   nothing of it, of the private key or of a PSK is ever logged. A tap,
   when one is given, is told of the records read and written and of each
   key-log line; without one they cost nothing more. */
class TlsTransport final : public ByteTransport, private TlsConnectionHooks
{
public:
    TlsTransport(const TransportStart &start, std::shared_ptr<TlsContext> context, TlsHandshakeObserver observer,
                 const TlsWireTapMaker &makeTap = {});
    ~TlsTransport() override;

    int descriptor() const override { return m_tcp.descriptor(); }
    SocketAddress localAddress() const override;
    std::uint32_t awaitedEvents(unsigned activities) const override;
    unsigned readyActivities(std::uint32_t events) const override;
    int handshake() override;
    QString failureDetail() const override { return m_failureDetail; }
    int handshakeTimeLimitMs() const override;
    qsizetype receive(iovec *parts, int count) override;
    int inputWaiting(std::uint32_t events) override;
    bool holdsInput() const override;
    int bytesWaiting() const override;
    qsizetype send(const char *data, qsizetype count) override;
    qsizetype sendParts(const iovec *parts, int count) override;
    bool holdsOutput() const override { return m_heldFrom < m_held.size(); }
    int flushOutput() override;
    qint64 bytesUnacknowledged() const override;
    int takePendingError() override;
    bool endsWithOwnBytes() const override { return true; }
    int shutDownSending() override;
    void resetOnClose() override;

    // The peer's address and port, once connected.
    SocketAddress peerAddress() const;
    bool accepted() const { return m_accepted; }
    // Whether the handshake is over and succeeded.
    bool established() const { return m_established; }
    // What was negotiated: complete once established; what was known
    // when the handshake failed otherwise.
    const TlsConnectionInfo &info() const { return m_info; }
    // The connection's secrets in SSLKEYLOGFILE's format, a line each.
    const QByteArray &keyLog() const { return m_keyLog; }

    // What the library's descriptor methods call: the count written (all
    // of it, what the system did not take held) or -1 after a failure; the
    // count read, 0 at the descriptor's end, -EAGAIN, or -1.
    int writeRecords(const char *data, int length);
    int readRecords(char *data, int length);
    bool descriptorEnded() const { return m_peerEnded; }
    // Whether the library's objects could be made.
    bool usable() const { return m_ssl != nullptr; }

private:
    void keyLogLine(const char *line) override;
    int certificateChecked(int preverifyOk, X509_STORE_CTX *store) override;
    void alert(bool read, int value) override;
    void handshakeStarted() override;
    void certificateRequested() override { m_certificateRequested = true; }
    QString sessionKey() const override { return m_sessionKey; }

    // A client's first step: the name checked, SNI, the session offered.
    void prepareClient();
    // A library call's failure as the connection's code, with its detail.
    int failed(int result);
    // A receive's end: 0 for close_notify, or the failure.
    int endOfInput(int result);
    void finishHandshake(bool succeeded);
    // Encrypts up to count bytes; the count taken or -errno.
    qsizetype encrypt(const char *data, qsizetype count);
    qsizetype held() const { return m_held.size() - m_heldFrom; }

    TcpTransport m_tcp; // the descriptor's own calls; closes it last
    const bool m_accepted;
    const QString m_peerName;
    std::shared_ptr<TlsContext> m_context;
    TlsHandshakeObserver m_observer;
    SslHandle m_ssl;
    bool m_prepared = false;
    bool m_established = false;
    bool m_handshakeReported = false;
    bool m_failedHard = false; // a fatal error: no close_notify may follow
    bool m_closeNotifySent = false; // our end is said (or cannot be any more)
    bool m_sendingShutDown = false; // and the socket's sending side shut down
    // The descriptor's reads: the last found nothing more, or its end.
    bool m_readStarved = false;
    bool m_peerEnded = false;
    int m_systemError = 0;
    // The end of the peer's stream found while bytes were still taken: 0
    // (close_notify) or the failure, for the next call.
    bool m_inputEnded = false;
    int m_inputEnd = 0;
    QByteArray m_held; // records the system has not taken, from m_heldFrom
    qsizetype m_heldFrom = 0;
    QString m_failureDetail;
    QString m_sessionKey;
    TlsChainChecks m_checks;
    int m_alertReceived = -1;
    bool m_certificateRequested = false;
    bool m_renegotiationRefused = false; // the peer asked to renegotiate
    TlsConnectionInfo m_info;
    QByteArray m_keyLog;
    std::unique_ptr<TlsWireTap> m_tap; // last: destroyed first
};

// The factory of the components' transports over context; observer (may
// be empty) is told of each connection's handshake, and makeTap (may be
// empty) makes each connection's tap.
TransportFactory TlsTransportFactory(std::shared_ptr<TlsContext> context, TlsHandshakeObserver observer = {},
                                     TlsWireTapMaker makeTap = {});
