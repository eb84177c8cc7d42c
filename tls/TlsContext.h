#pragma once

#include "Expected.h"
#include "OpenSslHandles.h"
#include "TlsSettings.h"

#include <QByteArray>
#include <QString>

#include <memory>

/* What a connection's TLS object tells the connection that owns it while it
   shakes hands and runs: the context's callbacks find it by the object's
   application data. */
class TlsConnectionHooks
{
public:
    virtual ~TlsConnectionHooks() = default;
    // One line of the key log, in SSLKEYLOGFILE's format, without its end.
    virtual void keyLogLine(const char *line) = 0;
    // The check of one certificate of the peer's chain (at the store's
    // depth): whether the handshake may go on.
    virtual int certificateChecked(int preverifyOk, X509_STORE_CTX *store) = 0;
    // An alert that went out or came in (read), as the info callback has it.
    virtual void alert(bool read, int value) = 0;
    // A handshake begins: the first, or a TLS 1.2 peer's renegotiation
    // (TLS 1.3's messages after its handshake start one too).
    virtual void handshakeStarted() = 0;
    // The server asked for a certificate and there is none to show.
    virtual void certificateRequested() = 0;
    // The session the connection may be resumed with: the key it is kept
    // under (empty: not kept).
    virtual QString sessionKey() const = 0;

protected:
    TlsConnectionHooks() = default;
    TlsConnectionHooks(const TlsConnectionHooks &) = delete;
    TlsConnectionHooks &operator=(const TlsConnectionHooks &) = delete;
};

/* The library's context made from TLS settings for one end (client or
   server): own certificate and key, trusted CAs, verification, versions,
   ciphers, groups, ALPN and PSK, as every connection made from it uses
   them. A client's context keeps the last session a server gave it, to
   offer it again on the next connection to the same server. The secrets
   it was made with stay only in memory and are wiped when it goes. Used on
   one thread. */
class TlsContext final
{
public:
    static Expected<std::shared_ptr<TlsContext>, TlsSettingsError> make(TlsRole role, const TlsSettings &settings,
                                                                        const TlsSecrets &secrets);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    TlsRole role() const { return m_role; }
    const TlsSettings &settings() const { return m_settings; }
    SSL_CTX *handle() const { return m_context.get(); }
    // Whether an own certificate is set.
    bool hasCertificate() const { return m_hasCertificate; }

    // The last session kept under key, or null; it stays owned here.
    SSL_SESSION *sessionFor(const QString &key) const;
    // Keeps session (taking it over) under key, in place of the last one.
    void keepSession(const QString &key, SSL_SESSION *session);
    bool hasSession() const { return m_session != nullptr; }
    // Forgets the kept session.
    void forgetSession();

    // For the PSK callbacks: the identity and the key.
    const QByteArray &pskIdentity() const { return m_pskIdentity; }
    const QByteArray &psk() const { return m_psk; }
    // For the ALPN selection: the protocols in their wire format.
    const QByteArray &alpnWire() const { return m_alpnWire; }

private:
    TlsContext(TlsRole role, const TlsSettings &settings, SslContextHandle context);
    std::optional<TlsSettingsError> configure(const TlsSecrets &secrets);
    std::optional<TlsSettingsError> loadIdentity(const TlsSecrets &secrets);
    std::optional<TlsSettingsError> loadTrust();
    std::optional<TlsSettingsError> loadCas(const QString &path);
    std::optional<TlsSettingsError> applyChoices();
    void installCallbacks();

    const TlsRole m_role;
    const TlsSettings m_settings;
    SslContextHandle m_context;
    bool m_hasCertificate = false;
    QByteArray m_pskIdentity;
    QByteArray m_psk;
    QByteArray m_alpnWire;
    QString m_sessionKey;
    SessionHandle m_session;
};
