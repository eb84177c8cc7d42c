/*
 * Runs OpenSSL over a non-blocking socket through a custom BIO whose reads and writes land in
 * readRecords and writeRecords. The BIO takes all output, holding in m_held what the system
 * refuses, so a caller retries only reads, full buffers and flushes. handshake() is called again
 * while it returns -EAGAIN, then receive and send carry the data, and shutDownSending ends our
 * side. Library failures go through failed(), which gathers the facts, words them and bars a later
 * close_notify. Flags filled in by the library's hooks (alerts, certificate requests,
 * renegotiation) feed those facts.
 */
#include "TlsTransport.h"

#include "KernelAddress.h"
#include "SocketAddress.h"

#include <QUrl>

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Records held for a peer that does not read beyond this make a send wait.
constexpr qsizetype kHeldOutputLimit = 256 * 1024;
// The most one send encrypts: records of 16 KiB each, written at once.
constexpr qsizetype kLargestEncrypt = 256 * 1024;
// Sent bytes at the front of the held records are dropped past this.
constexpr qsizetype kHeldCompaction = 64 * 1024;
// What a record the library has read ahead but not decrypted may hold.
constexpr int kLargestRecord = 16384 + 2048;

TlsTransport *transportOf(BIO *bio)
{
    return static_cast<TlsTransport *>(BIO_get_data(bio));
}

// No retry flag is ever set here: writeRecords takes the whole length or fails for good, so the
// library never sees a write that would block.
int bioWrite(BIO *bio, const char *data, int length)
{
    BIO_clear_retry_flags(bio);
    return transportOf(bio)->writeRecords(data, length);
}

// The retry flag is what makes SSL_get_error answer WANT_READ. Without it, an empty socket would
// count as a failed connection; 0 (the end) and -1 (a failure) go through with no flag for that
// reason.
int bioRead(BIO *bio, char *data, int length)
{
    BIO_clear_retry_flags(bio);
    const int got = transportOf(bio)->readRecords(data, length);
    if (got == -EAGAIN) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return got;
}

// The handshake flushes its BIO and takes anything but a positive answer as a failure, so a flush
// must answer 1 even while records are still held; flushOutput moves those later.
long bioControl(BIO *bio, int command, long, void *)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return transportOf(bio)->descriptorEnded() ? 1 : 0;
    default:
        return 0;
    }
}

// A BIO not marked as initialised refuses reads and writes.
int bioCreate(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

// The library's view of the connection's descriptor: reads and writes go to
// the transport, which owns the descriptor.
BIO_METHOD *descriptorMethod()
{
    // One method table serves every connection. It is made at the first use, which the language
    // guards when several threads arrive together, and is kept for the life of the process.
    static BIO_METHOD *const method = [] {
        BIO_METHOD *made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrova descriptor");
        BIO_meth_set_write(made, bioWrite);
        BIO_meth_set_read(made, bioRead);
        BIO_meth_set_ctrl(made, bioControl);
        BIO_meth_set_create(made, bioCreate);
        return made;
    }();
    return method;
}

} // namespace

TransportFactory TlsTransportFactory(std::shared_ptr<TlsContext> context, TlsHandshakeObserver observer,
                                     TlsWireTapMaker makeTap)
{
    // The captured values are copied for each connection, while the context itself is shared
    // through its pointer.
    return [context = std::move(context), observer = std::move(observer),
            makeTap = std::move(makeTap)](const TransportStart &start) -> std::unique_ptr<ByteTransport> {
        Q_ASSERT(context->role() == (start.accepted ? TlsRole::Server : TlsRole::Client));
        auto transport = std::make_unique<TlsTransport>(start, context, observer, makeTap);
        if (!transport->usable()) {
            transport.reset(); // closes the descriptor
            // Set after the reset, because closing the descriptor may itself change errno.
            errno = ENOMEM;
            return nullptr;
        }
        return transport;
    };
}

// m_context is declared before m_ssl and so is already filled when SSL_new asks for its handle. If
// the library's objects cannot be made, m_ssl stays null and usable() says so; nothing else may be
// called on the transport then.
TlsTransport::TlsTransport(const TransportStart &start, std::shared_ptr<TlsContext> context,
                           TlsHandshakeObserver observer, const TlsWireTapMaker &makeTap)
    : m_tcp(start.descriptor), m_accepted(start.accepted), m_peerName(start.peerName), m_context(std::move(context)),
      m_observer(std::move(observer)), m_ssl(SSL_new(m_context->handle()))
{
    if (!m_ssl)
        return;
    BIO *bio = BIO_new(descriptorMethod());
    if (!bio) {
        m_ssl.reset();
        return;
    }
    // The BIO keeps this bare pointer, so the transport must stay at one address while m_ssl
    // lives.
    BIO_set_data(bio, this);
    // Given as both reader and writer, the BIO passes to the SSL object, which frees it.
    SSL_set_bio(m_ssl.get(), bio, bio);
    // Cast before it becomes a void pointer: the hooks base may lie at another address than the
    // whole object, and whoever reads it back gets no conversion.
    SSL_set_app_data(m_ssl.get(), static_cast<TlsConnectionHooks *>(this));
    if (m_accepted)
        SSL_set_accept_state(m_ssl.get());
    else
        SSL_set_connect_state(m_ssl.get());
    // Made last, so that the maker sees a transport with its role and library objects in place.
    if (makeTap)
        m_tap = makeTap(*this);
}

TlsTransport::~TlsTransport() = default;

SocketAddress TlsTransport::localAddress() const
{
    return m_tcp.localAddress();
}

SocketAddress TlsTransport::peerAddress() const
{
    sockaddr_storage kernel{};
    socklen_t length = sizeof kernel;
    if (::getpeername(m_tcp.descriptor(), reinterpret_cast<sockaddr *>(&kernel), &length) != 0)
        return SocketAddress();
    return SocketAddressOf(kernel, length);
}

int TlsTransport::handshakeTimeLimitMs() const
{
    return m_context->settings().handshakeTimeLimitMs;
}

// A connected socket is writable nearly all the time, so a handshake that waits for the peer must
// not ask for EPOLLOUT unless records are held; the wait would end at once with nothing to do.
std::uint32_t TlsTransport::awaitedEvents(unsigned activities) const
{
    std::uint32_t events = 0;
    if (activities & (Handshaking | Receiving))
        events |= EPOLLIN | EPOLLRDHUP;
    // The handshake's own records that the system did not take at once.
    if ((activities & Handshaking) && holdsOutput())
        events |= EPOLLOUT;
    if (activities & (Sending | Ending))
        events |= EPOLLOUT;
    return events;
}

unsigned TlsTransport::readyActivities(std::uint32_t events) const
{
    return m_tcp.readyActivities(events);
}

void TlsTransport::prepareClient()
{
    const TlsSettings &settings = m_context->settings();
    SSL *ssl = m_ssl.get();
    const SocketAddress peer = peerAddress();
    // An SNI name set by hand is the name the server's certificate must
    // carry; otherwise the name or address typed.
    const QString checked = !settings.sniName.isEmpty() ? settings.sniName : m_peerName;
    // With neither an SNI name nor a typed name, the address actually connected to is checked. An
    // empty result from parseHost means the text is a name and not an address.
    const std::optional<SocketAddress> typed =
        checked.isEmpty() ? std::optional(peer) : SocketAddress::parseHost(checked);
    if (!typed) {
        // Certificates and SNI carry the ASCII form of a name: "bücher.example" becomes
        // "xn--bcher-kva.example".
        const QByteArray name = QUrl::toAce(checked);
        SSL_set_tlsext_host_name(ssl, name.constData());
        SSL_set1_host(ssl, name.constData());
    } else {
        // Without its scope: a certificate names the address alone, and the
        // library refuses "fe80::1%lo", which would leave nothing checked.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), typed->addressText().toLatin1().constData());
    }
    ERR_clear_error();
    // For example "example.com|443". A resumed session skips the certificate exchange, so the key
    // holds the name that was checked and the port, and a session is looked up only under the same
    // pair.
    m_sessionKey = QStringLiteral("%1|%2").arg(checked.isEmpty() ? peer.hostText() : checked).arg(peer.port());
    if (SSL_SESSION *session = m_context->sessionFor(m_sessionKey))
        SSL_set_session(ssl, session);
}

// Returns 0 when done, -EAGAIN to be called again on readiness, or a negative code. The client's
// preparation runs in the first call only, and records held from an earlier call go out before the
// library takes its next step, since the peer may be waiting for them.
int TlsTransport::handshake()
{
    if (!m_prepared) {
        m_prepared = true;
        if (!m_accepted)
            prepareClient();
    }
    if (holdsOutput()) {
        const int flushed = flushOutput();
        if (flushed < 0 && flushed != -EAGAIN) {
            finishHandshake(false);
            return flushed;
        }
    }
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // would turn a plain WANT_READ into a failure.
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl.get());
    if (result == 1) {
        // -EAGAIN is no failure here: the last flight stays held and goes out with a later flush.
        const int flushed = flushOutput();
        if (flushed < 0 && flushed != -EAGAIN) {
            finishHandshake(false);
            return flushed;
        }
        finishHandshake(true);
        return 0;
    }
    const int error = SSL_get_error(m_ssl.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return -EAGAIN;
    // The order matters: failed() reads the facts before the flush can add a socket error of its
    // own, and sets the detail before finishHandshake tells the observer.
    const int code = failed(error);
    flushOutput(); // the alert that says why, when the peer still reads
    finishHandshake(false);
    return -code;
}

// Takes the SSL_get_error value and returns a positive code, which callers negate. The queue is
// read before it is cleared, and m_failedHard keeps shutDownSending from calling SSL_shutdown,
// which OpenSSL forbids after a fatal error.
int TlsTransport::failed(int error)
{
    TlsFailureFacts facts;
    facts.libraryError = ERR_peek_last_error();
    facts.verifyResult = SSL_get_verify_result(m_ssl.get());
    facts.alertReceived = m_alertReceived;
    // A request matters only when the context had no certificate to answer it with.
    facts.certificateRequested = m_certificateRequested && !m_context->hasCertificate();
    facts.handshaking = !m_established;
    facts.peerEnded = m_peerEnded || error == SSL_ERROR_ZERO_RETURN;
    facts.systemError = m_systemError;
    facts.renegotiationRefused = m_renegotiationRefused;
    ERR_clear_error();
    m_failedHard = true;
    const TlsFailure failure = DescribeTlsFailure(facts);
    m_failureDetail = failure.detail;
    return failure.code;
}

// Acts once, whatever later handshake calls find. The state and m_info are set before the observer
// runs, because it reads both from the transport.
void TlsTransport::finishHandshake(bool succeeded)
{
    if (m_handshakeReported)
        return;
    m_handshakeReported = true;
    m_established = succeeded;
    m_info = ReadTlsConnectionInfo(m_ssl.get(), m_checks, succeeded);
    if (m_observer)
        m_observer(*this);
}

// A socket closed without close_notify gives 0 if we had already said our end, and a negative code
// if we had not. A socket error is a failure in both cases.
int TlsTransport::endOfInput(int result)
{
    const int error = SSL_get_error(m_ssl.get(), result);
    if (error == SSL_ERROR_ZERO_RETURN)
        return 0;
    // Once our end is said, the peer's close is the end it answers with.
    if (m_closeNotifySent && m_peerEnded && m_systemError == 0) {
        ERR_clear_error();
        return 0;
    }
    return -failed(error);
}

// Fills the buffers in turn, asking again after each success because one read yields at most one
// record's bytes. Returns the bytes given, 0 at the orderly end, -EAGAIN or a negative code. If
// 300 bytes come before a close_notify, this call returns 300 and the next one 0.
qsizetype TlsTransport::receive(iovec *parts, int count)
{
    if (m_inputEnded)
        return m_inputEnd;
    qsizetype given = 0;
    for (int k = 0; k < count; ++k) {
        auto *bytes = static_cast<char *>(parts[k].iov_base);
        size_t filled = 0;
        while (filled < parts[k].iov_len) {
            size_t got = 0;
            const int result = SSL_read_ex(m_ssl.get(), bytes + filled, parts[k].iov_len - filled, &got);
            if (result == 1) {
                filled += got;
                continue;
            }
            const int error = SSL_get_error(m_ssl.get(), result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                const int end = endOfInput(result);
                if (given + qsizetype(filled) == 0)
                    return end;
                // Bytes came before the end: they go first, the end next.
                m_inputEnded = true;
                m_inputEnd = end;
            }
            given += qsizetype(filled);
            return given > 0 ? given : -EAGAIN;
        }
        given += qsizetype(filled);
    }
    return given;
}

// Returns 1 when bytes can be received, 0 at the end, -EAGAIN or a negative code. An end found by
// the peek is kept, so the receive that follows reports the same one without asking the library
// again.
int TlsTransport::inputWaiting(std::uint32_t)
{
    if (SSL_pending(m_ssl.get()) > 0)
        return 1;
    if (m_inputEnded)
        return m_inputEnd;
    // A look decrypts the next record, if a whole one has come, and keeps
    // its bytes for the receive; records of the handshake's afterlife
    // (session tickets) are taken on the way.
    char probe;
    size_t got = 0;
    const int result = SSL_peek_ex(m_ssl.get(), &probe, 1, &got);
    if (result == 1)
        return 1;
    const int error = SSL_get_error(m_ssl.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return -EAGAIN;
    m_inputEnded = true;
    m_inputEnd = endOfInput(result);
    return m_inputEnd;
}

// SSL_has_pending is also true for part of a record. Once the descriptor has run dry, such a part
// cannot be decrypted until more arrives, so m_readStarved keeps it from counting as input and
// having the caller try in vain.
bool TlsTransport::holdsInput() const
{
    return SSL_pending(m_ssl.get()) > 0 || m_inputEnded || (SSL_has_pending(m_ssl.get()) && !m_readStarved);
}

// An upper estimate and not an exact count: socket bytes are still encrypted, and undecrypted data
// in the library counts as one largest record, 18432 bytes.
int TlsTransport::bytesWaiting() const
{
    const int waiting = m_tcp.bytesWaiting();
    if (waiting < 0)
        return waiting;
    return waiting + SSL_pending(m_ssl.get()) + (SSL_has_pending(m_ssl.get()) ? kLargestRecord : 0);
}

// The limit is tested before encrypting, so held records can pass it: with 262143 bytes held, a
// further 262144 are still accepted. -EAGAIN comes only when a flush leaves the limit reached, and
// then nothing of data was taken.
qsizetype TlsTransport::encrypt(const char *data, qsizetype count)
{
    if (held() >= kHeldOutputLimit) {
        const int flushed = flushOutput();
        if (flushed < 0 && flushed != -EAGAIN)
            return flushed;
        if (held() >= kHeldOutputLimit)
            return -EAGAIN;
    }
    size_t written = 0;
    const int result = SSL_write_ex(m_ssl.get(), data, size_t(std::min(count, kLargestEncrypt)), &written);
    if (result == 1)
        return qsizetype(written);
    const int error = SSL_get_error(m_ssl.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return -EAGAIN;
    return -failed(error);
}

qsizetype TlsTransport::send(const char *data, qsizetype count)
{
    // An empty send is answered here and makes no record.
    return count > 0 ? encrypt(data, count) : 0;
}

// Stops at the first part not taken whole. Parts of 100 and 300000 bytes give 262244, as one
// encrypt takes at most 262144. An error after some bytes were taken gives way to their count, so
// that the caller does not send them twice.
qsizetype TlsTransport::sendParts(const iovec *parts, int count)
{
    qsizetype taken = 0;
    for (int k = 0; k < count; ++k) {
        const auto length = qsizetype(parts[k].iov_len);
        if (length == 0)
            continue;
        const qsizetype done = encrypt(static_cast<const char *>(parts[k].iov_base), length);
        if (done < 0)
            return taken > 0 ? taken : done;
        taken += done;
        if (done < length || held() >= kHeldOutputLimit)
            break;
    }
    return taken;
}

int TlsTransport::writeRecords(const char *data, int length)
{
    // Every byte taken here crosses, now or once the system takes what is
    // held, in this order.
    if (m_tap)
        m_tap->wireBytes(TlsWireTap::Direction::ToPeer, data, length);
    qsizetype sent = 0;
    // While older records are held, new ones must queue behind them: sending directly would put
    // them on the wire out of order, and the peer could not decrypt them. If the system takes 400
    // of 1000 bytes, the last 600 are held.
    if (!holdsOutput()) {
        sent = m_tcp.send(data, length);
        if (sent < 0 && sent != -EAGAIN) {
            m_systemError = int(-sent);
            return -1;
        }
        sent = std::max<qsizetype>(sent, 0);
    }
    if (sent < length) {
        // Moving the unsent rest forward costs a copy, so it waits until enough sent bytes lie in
        // front of it.
        if (m_heldFrom >= kHeldCompaction) {
            m_held.remove(0, m_heldFrom);
            m_heldFrom = 0;
        }
        m_held.append(data + sent, length - sent);
    }
    return length;
}

// The tap gets the bytes as they came, still encrypted. m_readStarved follows the last read, while
// m_peerEnded stays set once the end is met.
int TlsTransport::readRecords(char *data, int length)
{
    iovec part{data, size_t(length)};
    const qsizetype got = m_tcp.receive(&part, 1);
    if (got > 0) {
        m_readStarved = false;
        if (m_tap)
            m_tap->wireBytes(TlsWireTap::Direction::FromPeer, data, got);
        return int(got);
    }
    if (got == 0) {
        m_peerEnded = true;
        return 0;
    }
    if (got == -EAGAIN) {
        m_readStarved = true;
        return -EAGAIN;
    }
    m_systemError = int(-got);
    return -1;
}

// Sends from m_heldFrom until nothing is left (0) or the system takes no more (-EAGAIN); what was
// sent stays counted, so a later call goes on from there.
int TlsTransport::flushOutput()
{
    while (holdsOutput()) {
        const qsizetype sent = m_tcp.send(m_held.constData() + m_heldFrom, held());
        if (sent == -EAGAIN)
            return -EAGAIN;
        if (sent < 0) {
            m_systemError = int(-sent);
            return int(sent);
        }
        m_heldFrom += sent;
    }
    m_held.clear();
    m_heldFrom = 0;
    return 0;
}

// Held bytes are records, so the sum counts encrypted bytes with their overhead, not the bytes
// given to send.
qint64 TlsTransport::bytesUnacknowledged() const
{
    return held() + m_tcp.bytesUnacknowledged();
}

int TlsTransport::takePendingError()
{
    return m_tcp.takePendingError();
}

// Called again after -EAGAIN until it returns 0; the flags make each step happen once.
// close_notify may land in the held records, so the socket's sending side is shut down only after
// they are flushed, or the peer would see its stream cut short.
int TlsTransport::shutDownSending()
{
    if (!m_closeNotifySent) {
        m_closeNotifySent = true;
        // A connection that failed, or never finished its handshake, has no
        // close_notify to say.
        if (m_established && !m_failedHard) {
            // The result is not needed: the peer's own close_notify is met by receive, not awaited
            // here.
            SSL_shutdown(m_ssl.get());
            ERR_clear_error();
        }
    }
    if (const int flushed = flushOutput(); flushed != 0)
        return flushed;
    if (!m_sendingShutDown) {
        if (const int code = m_tcp.shutDownSending(); code != 0)
            return code;
        m_sendingShutDown = true;
    }
    return 0;
}

void TlsTransport::resetOnClose()
{
    m_tcp.resetOnClose();
}

// The library's line has no line break; the kept log adds one, and the tap gets the line as it is.
void TlsTransport::keyLogLine(const char *line)
{
    m_keyLog.append(line).append('\n');
    if (m_tap)
        m_tap->keyLogLine(QByteArrayView(line));
}

// Called during the chain check, with depth 0 for the peer's own certificate and 1 for its issuer.
// Failures are noted even when they are not enforced, so that m_info can tell of them; returning 1
// lets the handshake go on.
int TlsTransport::certificateChecked(int preverifyOk, X509_STORE_CTX *store)
{
    const int depth = X509_STORE_CTX_get_error_depth(store);
    m_checks.checked.insert(depth);
    if (!preverifyOk) {
        const int error = X509_STORE_CTX_get_error(store);
        m_checks.failures.emplace(depth, QString::fromLatin1(X509_verify_cert_error_string(error)));
    }
    // A server checks whatever certificate it asked for; a client skips
    // the verdict only when told to.
    const bool enforced = m_accepted || m_context->settings().verifyPeer;
    return enforced ? preverifyOk : 1;
}

// The first handshake starts before m_established is set and so is not counted. TLS 1.3 is left
// out because its session tickets and key updates may also announce a start after the handshake.
void TlsTransport::handshakeStarted()
{
    // Renegotiation is refused (the context's options): a TLS 1.2 peer
    // that asks for it goes, and the entry says why.
    if (m_established && SSL_version(m_ssl.get()) < TLS1_3_VERSION)
        m_renegotiationRefused = true;
}

// The level is in the high byte and the description in the low one: 0x0228 is a fatal alert 40,
// handshake_failure. Only alerts read from the peer are kept, the last one winning.
void TlsTransport::alert(bool read, int value)
{
    const int description = value & 0xFF;
    if (read && description != SSL_AD_CLOSE_NOTIFY)
        m_alertReceived = description;
}
