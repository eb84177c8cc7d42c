/*
 * Builds an OpenSSL context for a client or a server from settings and secrets, and links the
 * library's C callbacks to the objects that own the connections. make() creates the context, and
 * configure() fills it in a fixed order: identity, trusted CAs, PSK, protocol choices, then the
 * callbacks, which depend on what the earlier steps stored. The first step to fail ends the work,
 * and its error is returned instead of a context. At run time the callbacks reach the TlsContext
 * through the SSL_CTX's application data, and a connection's hooks through the SSL's.
 */
#include "TlsContext.h"

#include "RegularFileRead.h"
#include "TlsFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>

namespace {

// The largest certificate, key or CA file read; anything larger is refused
// unread.
constexpr qint64 MaxTlsFileBytes = qint64(16) << 20;

// A file's whole contents, or why it cannot be read. Never blocks: the path
// typed may name a FIFO or a device.
Expected<QByteArray, TlsSettingsError> readWhole(const QString &path)
{
    Expected<QByteArray, UnreadableFile> bytes = ReadRegularFile(path, MaxTlsFileBytes);
    if (!bytes)
        return TlsSettingsError{path, QStringLiteral("无法读取：%1").arg(bytes.error().reason)};
    return *std::move(bytes);
}

// The BIO reads the bytes where they lie and copies nothing, so bytes must outlive the handle and
// stay unchanged. The cast to int loses nothing for a file within MaxTlsFileBytes, 16 << 20 =
// 16777216 bytes.
BioHandle memoryBio(const QByteArray &bytes)
{
    return BioHandle(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// Hands the password to a PEM reader, noting that one was asked for.
struct PasswordAsked
{
    // Borrowed: it has to stay valid until the PEM reader returns.
    const QByteArray *password;
    // Stays false for an unencrypted key, which lets loadIdentity tell a password problem from a
    // key that cannot be read at all.
    bool asked = false;
};

// The PEM reader calls this when the key turns out to be encrypted. With an empty password it
// returns -1, which makes the read fail, but asked is set by then, so the caller can still report
// that a password is needed.
int givePassword(char *buffer, int size, int, void *data)
{
    auto *asked = static_cast<PasswordAsked *>(data);
    asked->asked = true;
    if (asked->password->isEmpty())
        return -1;
    // The buffer belongs to the library and holds size bytes, so the copy is capped at that. The
    // returned length is what counts; no terminating zero is written.
    const int length = std::min(size, int(asked->password->size()));
    std::memcpy(buffer, asked->password->constData(), size_t(length));
    return length;
}

// Any value other than Tls12 becomes TLS 1.3, so a new enumerator would need its own case here.
int versionOf(TlsVersion version)
{
    return version == TlsVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
}

// Fetches the pointer the constructor stored. An SSL holds a reference to its SSL_CTX but none to
// the TlsContext, so the TlsContext must outlive every connection whose callbacks can still run.
TlsContext *contextOf(SSL *ssl)
{
    return static_cast<TlsContext *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// Null as long as no application data has been set on ssl, which is why the callers check the
// result.
TlsConnectionHooks *hooksOf(const SSL *ssl)
{
    return static_cast<TlsConnectionHooks *>(SSL_get_app_data(ssl));
}

void keyLogged(const SSL *ssl, const char *line)
{
    if (TlsConnectionHooks *hooks = hooksOf(ssl))
        hooks->keyLogLine(line);
}

// The library passes only the store context, so the SSL is looked up in its extra data. Without
// hooks the library's own verdict is returned unchanged.
int certificateChecked(int preverifyOk, X509_STORE_CTX *store)
{
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    TlsConnectionHooks *hooks = ssl ? hooksOf(ssl) : nullptr;
    return hooks ? hooks->certificateChecked(preverifyOk, store) : preverifyOk;
}

// where is a set of bits: a received alert has SSL_CB_READ beside SSL_CB_ALERT, a sent one does
// not. value is passed on whole, the level in its high byte and the description in its low one, so
// a fatal handshake_failure (2, 40) arrives as 0x0228.
void infoGiven(const SSL *ssl, int where, int value)
{
    TlsConnectionHooks *hooks = hooksOf(ssl);
    if (!hooks)
        return;
    if (where & SSL_CB_ALERT)
        hooks->alert((where & SSL_CB_READ) != 0, value);
    if (where & SSL_CB_HANDSHAKE_START)
        hooks->handshakeStarted();
}

// Returning 0 sends no certificate and lets the handshake go on; whether that is acceptable is
// then up to the server.
int noClientCertificate(SSL *ssl, X509 **, EVP_PKEY **)
{
    if (TlsConnectionHooks *hooks = hooksOf(ssl))
        hooks->certificateRequested();
    return 0;
}

// The return value settles who owns session: 1 says the reference was taken over, 0 leaves it to
// the library to release. Keeping the pointer on a path that returns 0 would free it twice. A TLS
// 1.3 server may send several tickets, and each one kept replaces the one before.
int sessionMade(SSL *ssl, SSL_SESSION *session)
{
    TlsConnectionHooks *hooks = hooksOf(ssl);
    const QString key = hooks ? hooks->sessionKey() : QString();
    if (key.isEmpty() || !SSL_SESSION_is_resumable(session))
        return 0;
    contextOf(ssl)->keepSession(key, session);
    return 1; // kept: the reference is ours
}

// Returning 0 offers no PSK. The identity travels as a C string and needs room for its terminating
// zero, so a 10-byte name requires a maxIdentity of at least 11. The key is raw bytes whose length
// is the return value, so it may contain zeros.
unsigned int pskForClient(SSL *ssl, const char *, char *identity, unsigned int maxIdentity, unsigned char *psk,
                          unsigned int maxPsk)
{
    const TlsContext *context = contextOf(ssl);
    const QByteArray &name = context->pskIdentity();
    const QByteArray &key = context->psk();
    if (key.isEmpty() || unsigned(name.size()) + 1 > maxIdentity || unsigned(key.size()) > maxPsk)
        return 0;
    std::memcpy(identity, name.constData(), size_t(name.size()) + 1);
    std::memcpy(psk, key.constData(), size_t(key.size()));
    return unsigned(key.size());
}

// Knows just the one configured identity, compared byte for byte; 0 tells the library that there
// is no key for the name the client sent.
unsigned int pskForServer(SSL *ssl, const char *identity, unsigned char *psk, unsigned int maxPsk)
{
    const TlsContext *context = contextOf(ssl);
    const QByteArray &key = context->psk();
    if (key.isEmpty() || !identity || context->pskIdentity() != identity || unsigned(key.size()) > maxPsk)
        return 0;
    std::memcpy(psk, key.constData(), size_t(key.size()));
    return unsigned(key.size());
}

// The server's choice among the client's protocols, in the server's order;
// none in common is the fatal alert RFC 7301 asks for.
int alpnSelected(SSL *ssl, const unsigned char **out, unsigned char *outLength, const unsigned char *offered,
                 unsigned int offeredLength, void *)
{
    // The selected name points into this list, which the context owns, so it is still valid after
    // the callback returns. If ours is h2, http/1.1 and the client offers http/1.1, h2, the result
    // is h2.
    const QByteArray &ours = contextOf(ssl)->alpnWire();
    unsigned char *chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, reinterpret_cast<const unsigned char *>(ours.constData()),
                              unsigned(ours.size()), offered, offeredLength)
        != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// Goes by the ending alone, in either case: CA.PEM counts, ca.pem.bak does not.
bool isCertificateFileName(const QString &name)
{
    return name.endsWith(QLatin1String(".pem"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".crt"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".cer"), Qt::CaseInsensitive);
}

} // namespace

// Gives back a fully configured context or the first error. A context whose configuration failed
// is destroyed here and does not reach the caller.
Expected<std::shared_ptr<TlsContext>, TlsSettingsError> TlsContext::make(TlsRole role, const TlsSettings &settings,
                                                                         const TlsSecrets &secrets)
{
    // TlsLibraryError quotes the newest entry of the thread's error queue, so a leftover from
    // earlier work would be reported as the reason for a failure here.
    ERR_clear_error();
    SslContextHandle handle(SSL_CTX_new(role == TlsRole::Client ? TLS_client_method() : TLS_server_method()));
    if (!handle)
        return TlsLibraryError(QStringLiteral("TLS"), QStringLiteral("无法创建 TLS 上下文"));
    std::shared_ptr<TlsContext> context(new TlsContext(role, settings, std::move(handle)));
    if (std::optional<TlsSettingsError> error = context->configure(secrets))
        return *error;
    return context;
}

// Stores this in the SSL_CTX for contextOf. The class can be neither copied nor moved, so the
// pointer stays right for as long as the object lives.
TlsContext::TlsContext(TlsRole role, const TlsSettings &settings, SslContextHandle context)
    : m_role(role), m_settings(settings), m_context(std::move(context))
{
    SSL_CTX_set_app_data(m_context.get(), this);
}

TlsContext::~TlsContext()
{
    OPENSSL_cleanse(m_psk.data(), size_t(m_psk.size()));
}

// The order matters: the test for a server without credentials needs m_hasCertificate and m_psk
// settled, and installCallbacks chooses by m_psk and m_alpnWire.
std::optional<TlsSettingsError> TlsContext::configure(const TlsSecrets &secrets)
{
    if (std::optional<TlsSettingsError> error = loadIdentity(secrets))
        return error;
    if (std::optional<TlsSettingsError> error = loadTrust())
        return error;
    // Without a key, an identity in the settings is ignored.
    if (!secrets.psk.isEmpty()) {
        if (m_settings.pskIdentity.isEmpty())
            return TlsLibraryError(QStringLiteral("PSK"), QStringLiteral("缺少 PSK 身份"));
        if (secrets.psk.size() > PSK_MAX_PSK_LEN)
            return TlsLibraryError(QStringLiteral("PSK"),
                                   QStringLiteral("密钥过长（至多 %1 字节）").arg(PSK_MAX_PSK_LEN));
        m_psk = secrets.psk;
        // The limit counts bytes, not characters, so the length is measured after the conversion
        // to UTF-8, where a Chinese character usually takes three.
        m_pskIdentity = m_settings.pskIdentity.toUtf8();
        if (m_pskIdentity.size() > PSK_MAX_IDENTITY_LEN)
            return TlsLibraryError(QStringLiteral("PSK 身份"), QStringLiteral("过长"));
    }
    // A client may have neither, since it need not prove who it is.
    if (m_role == TlsRole::Server && !m_hasCertificate && m_psk.isEmpty())
        return TlsLibraryError(QStringLiteral("证书"), QStringLiteral("服务器需要证书与私钥，或 PSK"));
    if (std::optional<TlsSettingsError> error = applyChoices())
        return error;
    installCallbacks();
    // Nothing the loading left behind may be taken for a connection's failure.
    ERR_clear_error();
    return std::nullopt;
}

// Loads the own certificate, its chain and its key. An empty path is no error and leaves
// m_hasCertificate false; the flag turns true only once certificate and key are both in the
// context and match.
std::optional<TlsSettingsError> TlsContext::loadIdentity(const TlsSecrets &secrets)
{
    const QString &certificatePath = m_settings.certificateFile;
    if (certificatePath.isEmpty())
        return std::nullopt;
    Expected<QByteArray, TlsSettingsError> certificateBytes = readWhole(certificatePath);
    if (!certificateBytes)
        return certificateBytes.error();
    SSL_CTX *context = m_context.get();

    if (m_settings.identityFormat == TlsSettings::IdentityFormat::Pkcs12) {
        BioHandle bio = memoryBio(*certificateBytes);
        Pkcs12Handle bundle(d2i_PKCS12_bio(bio.get(), nullptr));
        if (!bundle)
            return TlsLibraryError(certificatePath, QStringLiteral("不是 PKCS#12 文件"));
        const QByteArray &password = secrets.keyPassword;
        // PKCS#12 derives different keys from an empty password and from no password, and files of
        // both kinds exist, so an empty one is tried both ways. Checking the MAC before parsing
        // tells a wrong password from unreadable contents.
        if (!PKCS12_verify_mac(bundle.get(), password.constData(), int(password.size()))
            && !(password.isEmpty() && PKCS12_verify_mac(bundle.get(), nullptr, 0))) {
            // The two errors below do not pass through TlsLibraryError, so the queue is emptied
            // here. Their third value is true where a password is missing, and left out where the
            // one given was wrong.
            ERR_clear_error();
            if (password.isEmpty())
                return TlsSettingsError{certificatePath, QStringLiteral("PKCS#12 文件需要密码"), true};
            return TlsSettingsError{certificatePath, QStringLiteral("PKCS#12 密码错误")};
        }
        EVP_PKEY *key = nullptr;
        X509 *certificate = nullptr;
        STACK_OF(X509) *chain = nullptr;
        if (!PKCS12_parse(bundle.get(), password.constData(), &key, &certificate, &chain))
            return TlsLibraryError(certificatePath, QStringLiteral("无法读取 PKCS#12 文件"));
        // PKCS12_parse hands its results over to the caller. These handles release them on each
        // return below, while the context holds references of its own.
        const KeyHandle ownedKey(key);
        const X509Handle ownedCertificate(certificate);
        const CertificateStackHandle ownedChain(chain);
        // Parsing also succeeds for a bundle that holds only certificates or only a key.
        if (!key || !certificate)
            return TlsSettingsError{certificatePath, QStringLiteral("PKCS#12 文件中没有证书与私钥")};
        if (!SSL_CTX_use_cert_and_key(context, certificate, key, chain, 1))
            return TlsLibraryError(certificatePath, QStringLiteral("证书与私钥不匹配"));
        m_hasCertificate = true;
        return std::nullopt;
    }

    BioHandle bio = memoryBio(*certificateBytes);
    const X509Handle certificate(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        return TlsLibraryError(certificatePath, QStringLiteral("无法读取证书"));
    if (!SSL_CTX_use_certificate(context, certificate.get()))
        return TlsLibraryError(certificatePath, QStringLiteral("无法使用证书"));
    // The rest of the file is the chain, in order.
    SSL_CTX_clear_chain_certs(context);
    while (X509 *next = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // On success the context takes over the reference, so next is freed here only after a
        // failure.
        if (!SSL_CTX_add0_chain_cert(context, next)) {
            X509_free(next);
            return TlsLibraryError(certificatePath, QStringLiteral("无法使用证书链"));
        }
    }
    ERR_clear_error(); // the end of the file ends the chain

    // With no key file named, the key is expected in the certificate's file. Its bytes are used
    // again without a second read, and the PEM reader skips blocks that are not a private key.
    const QString keyPath = m_settings.keyFile.isEmpty() ? certificatePath : m_settings.keyFile;
    QByteArray keyBytes = *certificateBytes;
    if (keyPath != certificatePath) {
        Expected<QByteArray, TlsSettingsError> read = readWhole(keyPath);
        if (!read)
            return read.error();
        keyBytes = *std::move(read);
    }
    const auto wipe = qScopeGuard([&keyBytes] { OPENSSL_cleanse(keyBytes.data(), size_t(keyBytes.size())); });
    BioHandle keyBio = memoryBio(keyBytes);
    PasswordAsked asked{&secrets.keyPassword};
    const KeyHandle key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, givePassword, &asked));
    // Three failures are told apart: a password was asked for and none was given, one was given
    // but did not work, or none was asked for and the key itself is unreadable.
    if (!key && asked.asked && secrets.keyPassword.isEmpty()) {
        ERR_clear_error();
        return TlsSettingsError{keyPath, QStringLiteral("私钥已加密，需要密码"), true};
    }
    if (!key && asked.asked)
        return TlsLibraryError(keyPath, QStringLiteral("私钥密码错误"));
    if (!key)
        return TlsLibraryError(keyPath, QStringLiteral("无法读取私钥"));
    if (!SSL_CTX_use_PrivateKey(context, key.get())) {
        // Has to be read before TlsLibraryError runs, since that empties the queue.
        const bool mismatched = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
        return TlsLibraryError(keyPath,
                               mismatched ? QStringLiteral("私钥与证书不匹配") : QStringLiteral("无法使用私钥"));
    }
    if (!SSL_CTX_check_private_key(context))
        return TlsLibraryError(keyPath, QStringLiteral("私钥与证书不匹配"));
    m_hasCertificate = true;
    return std::nullopt;
}

// The system store and the configured CAs add up, as both feed the same X509_STORE. With neither,
// the store stays empty.
std::optional<TlsSettingsError> TlsContext::loadTrust()
{
    SSL_CTX *context = m_context.get();
    if (m_settings.useSystemStore && !SSL_CTX_set_default_verify_paths(context))
        return TlsLibraryError(QStringLiteral("系统证书库"), QStringLiteral("无法加载"));
    const QString &path = m_settings.trustedCas;
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (info.isDir()) {
        // Every certificate file of the folder, whatever its name: a folder
        // that c_rehash never saw is the usual case.
        const QDir folder(path);
        int loaded = 0;
        const QStringList names = folder.entryList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QString &name : names) {
            if (!isCertificateFileName(name))
                continue;
            // One unreadable file fails the whole folder instead of being skipped, so no CA goes
            // missing unnoticed.
            if (std::optional<TlsSettingsError> error = loadCas(folder.filePath(name)))
                return error;
            ++loaded;
        }
        if (loaded == 0)
            return TlsSettingsError{path, QStringLiteral("文件夹中没有证书文件（.pem、.crt、.cer）")};
        return std::nullopt;
    }
    return loadCas(path);
}

// The CAs of one PEM file (and its CRLs), read once: the store trusts
// them, and a server names them to its clients to choose a certificate by.
std::optional<TlsSettingsError> TlsContext::loadCas(const QString &path)
{
    const Expected<QByteArray, TlsSettingsError> bytes = readWhole(path);
    if (!bytes)
        return bytes.error();
    SSL_CTX *context = m_context.get();
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    const BioHandle bio = memoryBio(*bytes);
    STACK_OF(X509_INFO) *read = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    // Frees the list on every way out, early errors included. The store takes its own references
    // to what is added, so its entries survive this.
    const auto freeRead = qScopeGuard([read] { sk_X509_INFO_pop_free(read, X509_INFO_free); });
    int loaded = 0;
    // A null list skips the loop, leaves loaded at 0 and so ends in the error below.
    for (int i = 0; read && i < sk_X509_INFO_num(read); ++i) {
        const X509_INFO *entry = sk_X509_INFO_value(read, i);
        if (entry->x509) {
            if (!X509_STORE_add_cert(store, entry->x509))
                return TlsLibraryError(path, QStringLiteral("无法读取 CA 证书"));
            if (m_role == TlsRole::Server && !SSL_CTX_add_client_CA(context, entry->x509))
                return TlsLibraryError(path, QStringLiteral("无法读取 CA 证书"));
            ++loaded;
        }
        if (entry->crl) {
            if (!X509_STORE_add_crl(store, entry->crl))
                return TlsLibraryError(path, QStringLiteral("无法读取 CA 证书"));
            // CRLs count too, so a file that holds CRLs and no certificate is accepted.
            ++loaded;
        }
    }
    if (loaded == 0)
        return TlsLibraryError(path, QStringLiteral("无法读取 CA 证书"));
    return std::nullopt;
}

std::optional<TlsSettingsError> TlsContext::applyChoices()
{
    SSL_CTX *context = m_context.get();
    if (m_settings.lowestVersion > m_settings.highestVersion)
        return TlsLibraryError(QStringLiteral("TLS 版本"), QStringLiteral("最低版本高于最高版本"));
    SSL_CTX_set_min_proto_version(context, versionOf(m_settings.lowestVersion));
    SSL_CTX_set_max_proto_version(context, versionOf(m_settings.highestVersion));
    // Here and in the next two settings, an empty text leaves the library's default in place.
    if (!m_settings.tls12Ciphers.isEmpty() && !SSL_CTX_set_cipher_list(context, m_settings.tls12Ciphers.toLatin1()))
        return TlsLibraryError(QStringLiteral("TLS 1.2 密码列表"), QStringLiteral("无可用的密码"));
    if (!m_settings.tls13Suites.isEmpty() && !SSL_CTX_set_ciphersuites(context, m_settings.tls13Suites.toLatin1()))
        return TlsLibraryError(QStringLiteral("TLS 1.3 密码套件"), QStringLiteral("无效"));
    if (!m_settings.groups.isEmpty() && !SSL_CTX_set1_groups_list(context, m_settings.groups.toLatin1().constData()))
        return TlsLibraryError(QStringLiteral("密钥交换组"), QStringLiteral("无效"));

    for (const QString &protocol : m_settings.alpn) {
        const QByteArray name = protocol.toUtf8();
        if (name.isEmpty() || name.size() > 255)
            return TlsLibraryError(QStringLiteral("ALPN 协议"),
                                   QStringLiteral("“%1”的长度须为 1 到 255 字节").arg(protocol));
        // The wire format puts a length byte before each name, hence the limit of 255 and the ban
        // on empty names. For h2 and http/1.1 this gives 2, "h2", 8, "http/1.1": 12 bytes in all.
        m_alpnWire.append(char(name.size())).append(name);
    }
    // Unlike the setters above, this call returns 0 for success. A server does not send its list;
    // alpnSelected picks from it.
    if (!m_alpnWire.isEmpty() && m_role == TlsRole::Client
        && SSL_CTX_set_alpn_protos(context, reinterpret_cast<const unsigned char *>(m_alpnWire.constData()),
                                   unsigned(m_alpnWire.size()))
            != 0)
        return TlsLibraryError(QStringLiteral("ALPN 协议"), QStringLiteral("无效"));

    // Renegotiation is refused: it is where TLS 1.2's known attacks live,
    // and a test tool has no use for it.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    // Lets the library take in more than one record's bytes per read from the transport, which
    // saves reads.
    SSL_CTX_set_read_ahead(context, 1);
    if (m_role == TlsRole::Server) {
        // A server that verifies clients needs a session id context, or resuming a session fails.
        // The - 1 leaves out the terminating zero.
        static const unsigned char kSessionContext[] = "kestrova";
        SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    } else {
        // Client caching must be on for sessionMade to be called at all; the library's internal
        // store is off because m_session is where the session is kept.
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    }
    return std::nullopt;
}

// Runs last in configure, because the PSK and ALPN callbacks are set only when there is a key or a
// list for them to use.
void TlsContext::installCallbacks()
{
    SSL_CTX *context = m_context.get();
    SSL_CTX_set_keylog_callback(context, keyLogged);
    SSL_CTX_set_info_callback(context, infoGiven);
    if (m_role == TlsRole::Client) {
        // The chain is always checked, so that every certificate's result
        // can be shown; whether a failure ends the handshake is the
        // connection's to say.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, certificateChecked);
        SSL_CTX_set_client_cert_cb(context, noClientCertificate);
        SSL_CTX_sess_set_new_cb(context, sessionMade);
        if (!m_psk.isEmpty())
            SSL_CTX_set_psk_client_callback(context, pskForClient);
    } else {
        // With SSL_VERIFY_NONE a server does not ask for a certificate. When one is required, the
        // second flag makes its absence end the handshake, which SSL_VERIFY_PEER alone would
        // allow.
        SSL_CTX_set_verify(context,
                           m_settings.requireClientCertificate ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT
                                                               : SSL_VERIFY_NONE,
                           certificateChecked);
        if (!m_alpnWire.isEmpty())
            SSL_CTX_set_alpn_select_cb(context, alpnSelected, nullptr);
        if (!m_psk.isEmpty())
            SSL_CTX_set_psk_server_callback(context, pskForServer);
    }
}

// A session is handed out only for the exact key it was kept under, so it is not offered to
// another server. The pointer is borrowed and lasts until keepSession or forgetSession replaces
// it, unless the caller takes a reference.
SSL_SESSION *TlsContext::sessionFor(const QString &key) const
{
    return key == m_sessionKey ? m_session.get() : nullptr;
}

// Room for one session only: the previous one is released, whatever its key.
void TlsContext::keepSession(const QString &key, SSL_SESSION *session)
{
    m_sessionKey = key;
    m_session.reset(session);
}

// Both parts are cleared together; an empty key then matches again but yields null.
void TlsContext::forgetSession()
{
    m_sessionKey.clear();
    m_session.reset();
}
