/*
 * Turns what the library and the connection know about a failure into an error code and a readable
 * message. TlsLibraryError serves the setup calls and takes its reason from the thread's error
 * queue. DescribeTlsFailure serves running connections and works only from the facts passed in,
 * testing them from the most telling to the most general, so the first match decides the message.
 */
#include "TlsFailure.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>

namespace {

// Expects the bare description without the level byte: a fatal certificate_required is 0x0274 in
// the info callback but has to be 0x74 (116) to match here.
QString alertText(int value)
{
    // TLS 1.3's alerts that this library has no words for.
    const char *description = value == TLS13_AD_CERTIFICATE_REQUIRED ? "certificate required"
        : value == TLS13_AD_MISSING_EXTENSION                        ? "missing extension"
        : value == TLS1_AD_NO_APPLICATION_PROTOCOL                   ? "no application protocol"
                                                                     : SSL_alert_desc_string_long(value);
    return QStringLiteral("对方发来警报 %1").arg(QString::fromLatin1(description));
}

// Falls back to the reason's number when the library has no text for it.
QString reasonText(unsigned long error)
{
    const char *reason = ERR_reason_error_string(error);
    return reason ? QString::fromLatin1(reason) : QStringLiteral("错误 %1").arg(ERR_GET_REASON(error));
}

// Either side may notice the mismatch: the peer by sending an alert, or this end through its own
// library error.
bool isVersionMismatch(int reason, int alert)
{
    return alert == SSL_AD_PROTOCOL_VERSION || reason == SSL_R_UNSUPPORTED_PROTOCOL
        || reason == SSL_R_NO_PROTOCOLS_AVAILABLE || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION
        || reason == SSL_R_VERSION_TOO_LOW || reason == SSL_R_VERSION_TOO_HIGH;
}

// Bytes that are no TLS record at all: a plain-text peer, or a wrong port.
bool isNotTls(int reason)
{
    return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_UNKNOWN_PROTOCOL || reason == SSL_R_HTTP_REQUEST
        || reason == SSL_R_HTTPS_PROXY_REQUEST || reason == SSL_R_PACKET_LENGTH_TOO_LONG
        || reason == SSL_R_RECORD_LENGTH_MISMATCH || reason == SSL_R_UNEXPECTED_RECORD
        || reason == SSL_R_LENGTH_TOO_SHORT || reason == SSL_R_UNSUPPORTED_SSL_VERSION;
}

} // namespace

// Takes the newest queue entry, then empties the queue so that it cannot colour a later message.
// With no entry, what stands alone.
TlsSettingsError TlsLibraryError(const QString &subject, const QString &what)
{
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    return {subject, error == 0 ? what : QStringLiteral("%1：%2").arg(what, reasonText(error))};
}

TlsFailure DescribeTlsFailure(const TlsFailureFacts &facts)
{
    const unsigned long error = facts.libraryError;
    const int reason = error == 0 ? 0 : ERR_GET_REASON(error);
    const QString own = error == 0 ? QString() : reasonText(error);
    const QString joined = QStringLiteral("%1：%2");

    // An alert the peer sent before it went says more than how it went.
    const bool alerted = facts.alertReceived >= 0;
    // An end without close_notify counts as a reset during the handshake; afterwards it means the
    // data may be cut short.
    if (!alerted && (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING || (error == 0 && facts.peerEnded))) {
        if (facts.handshaking)
            return {ECONNRESET, QStringLiteral("对方在握手完成前关闭了连接")};
        return {EPROTO, QStringLiteral("对方未发送 close_notify 就关闭了连接，数据可能不完整")};
    }
    // The text stays empty here: the system's error code says it all.
    if (!alerted && facts.systemError != 0)
        return {facts.systemError, QString()};
    if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED && facts.verifyResult != X509_V_OK) {
        const QString result = QString::fromLatin1(X509_verify_cert_error_string(facts.verifyResult));
        return {EPROTO, joined.arg(QStringLiteral("证书验证失败"), result)};
    }
    const int alert = facts.alertReceived;
    if (facts.renegotiationRefused)
        return {EPROTO, joined.arg(QStringLiteral("对方要求重新协商，已拒绝"), alert >= 0 ? alertText(alert) : own)};
    // Once a certificate was requested, any alert is put down to that, even a general
    // handshake_failure (40). This has to come before the version and ALPN tests.
    if (alert == TLS13_AD_CERTIFICATE_REQUIRED || (facts.certificateRequested && alert >= 0))
        return {EPROTO, joined.arg(QStringLiteral("对方要求客户端证书"), alertText(alert))};
    if (isVersionMismatch(reason, alert))
        return {EPROTO, joined.arg(QStringLiteral("无共同的协议版本"), alert >= 0 ? alertText(alert) : own)};
    if (alert == TLS1_AD_NO_APPLICATION_PROTOCOL || reason == SSL_R_NO_APPLICATION_PROTOCOL)
        return {EPROTO, joined.arg(QStringLiteral("无共同的应用协议（ALPN）"), alert >= 0 ? alertText(alert) : own)};
    // Past this point there is no alert, so the remaining cases rest on the library's own reason.
    if (alert >= 0)
        return {EPROTO, alertText(alert)};
    if (reason == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE)
        return {EPROTO, joined.arg(QStringLiteral("客户端未提供证书"), own)};
    if (reason == SSL_R_NO_SHARED_CIPHER)
        return {EPROTO, joined.arg(QStringLiteral("无共同的密码套件"), own)};
    if (isNotTls(reason))
        return {EPROTO, joined.arg(QStringLiteral("对方发来的不是 TLS 记录"), own)};
    // Kept apart because own is empty here and would leave a colon with nothing after it.
    if (error == 0)
        return {EPROTO, facts.handshaking ? QStringLiteral("TLS 握手失败") : QStringLiteral("TLS 连接出错")};
    return {EPROTO,
            joined.arg(facts.handshaking ? QStringLiteral("TLS 握手失败") : QStringLiteral("TLS 连接出错"), own)};
}
