#include "TlsConnectionInfo.h"

#include "OpenSslHandles.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <arpa/inet.h>
#include <ctime>
#include <sys/socket.h>

namespace {

QString nameText(const X509_NAME *name)
{
    // RFC 2253 with UTF-8 kept as it is, so that names in Chinese read.
    BioHandle bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, qsizetype(length));
}

QDateTime timeOf(const ASN1_TIME *time)
{
    std::tm parts{};
    if (!time || !ASN1_TIME_to_tm(time, &parts))
        return {};
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

QString ipText(const ASN1_OCTET_STRING *address)
{
    const unsigned char *bytes = ASN1_STRING_get0_data(address);
    const int length = ASN1_STRING_length(address);
    char text[INET6_ADDRSTRLEN] = {};
    if ((length != 4 && length != 16) || !::inet_ntop(length == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text))
        return QStringLiteral("?");
    return QString::fromLatin1(text);
}

QString stringOf(const ASN1_STRING *text)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(ASN1_STRING_get0_data(text)), ASN1_STRING_length(text));
}

QStringList altNamesOf(X509 *certificate)
{
    QStringList names;
    const GeneralNamesHandle general(
        static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (!general)
        return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(general.get()); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(general.get(), i);
        switch (name->type) {
        case GEN_DNS:
            names << QStringLiteral("DNS:") + stringOf(name->d.dNSName);
            break;
        case GEN_IPADD:
            names << QStringLiteral("IP:") + ipText(name->d.iPAddress);
            break;
        case GEN_EMAIL:
            names << QStringLiteral("email:") + stringOf(name->d.rfc822Name);
            break;
        case GEN_URI:
            names << QStringLiteral("URI:") + stringOf(name->d.uniformResourceIdentifier);
            break;
        default:
            break;
        }
    }
    return names;
}

void readKey(X509 *certificate, TlsCertificateInfo &info)
{
    EVP_PKEY *key = X509_get0_pubkey(certificate);
    if (!key)
        return;
    info.keyBits = EVP_PKEY_get_bits(key);
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        info.keyType = QStringLiteral("RSA");
        return;
    case EVP_PKEY_EC: {
        char group[80] = {};
        size_t length = 0;
        info.keyType = QStringLiteral("EC");
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length)) {
            const int nid = OBJ_sn2nid(group);
            const char *nist = nid == NID_undef ? nullptr : EC_curve_nid2nist(nid);
            info.keyType += QLatin1Char(' ') + QString::fromLatin1(nist ? nist : group);
        }
        return;
    }
    default:
        info.keyType = QString::fromLatin1(OBJ_nid2sn(EVP_PKEY_get_base_id(key)));
        return;
    }
}

TlsCertificateInfo certificateInfo(X509 *certificate)
{
    TlsCertificateInfo info;
    info.subject = nameText(X509_get_subject_name(certificate));
    info.issuer = nameText(X509_get_issuer_name(certificate));
    info.notBefore = timeOf(X509_get0_notBefore(certificate));
    info.notAfter = timeOf(X509_get0_notAfter(certificate));
    info.subjectAltNames = altNamesOf(certificate);
    readKey(certificate, info);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length))
        info.sha256 = QByteArray(reinterpret_cast<const char *>(digest), int(length));
    return info;
}

bool contains(STACK_OF(X509) * stack, X509 *certificate)
{
    for (int i = 0; stack && i < sk_X509_num(stack); ++i) {
        if (X509_cmp(sk_X509_value(stack, i), certificate) == 0)
            return true;
    }
    return false;
}

QString groupOf(SSL *ssl)
{
    const int nid = int(SSL_get_negotiated_group(ssl));
    if (nid == NID_undef || nid == 0)
        return {};
    const char *name = SSL_group_to_name(ssl, nid);
    return name ? QString::fromLatin1(name) : QString();
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("是") : QStringLiteral("否");
}

QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : QStringLiteral("未知");
}

} // namespace

QString TlsCertificateInfo::fingerprintText() const
{
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

TlsConnectionInfo ReadTlsConnectionInfo(SSL *ssl, const TlsChainChecks &checks, bool established)
{
    TlsConnectionInfo info;
    info.version = QString::fromLatin1(SSL_get_version(ssl));
    if (const SSL_CIPHER *cipher = SSL_get_current_cipher(ssl))
        info.cipher = QString::fromLatin1(SSL_CIPHER_get_name(cipher));
    // The group is the session's: a handshake that failed may have none.
    if (established)
        info.group = groupOf(ssl);
    const unsigned char *alpn = nullptr;
    unsigned int alpnLength = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpnLength);
    info.alpn = QByteArray(reinterpret_cast<const char *>(alpn), int(alpnLength));
    info.resumed = SSL_session_reused(ssl) == 1;
    if (const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
        info.serverName = QString::fromUtf8(name);

    // The chain as our check built it (the peer's certificates and the
    // anchor of our store it ends in), or as the peer sent it when it was
    // not checked; a server's list of what the client sent lacks the leaf.
    STACK_OF(X509) *sent = SSL_get_peer_cert_chain(ssl);
    X509 *leaf = SSL_get0_peer_certificate(ssl);
    STACK_OF(X509) *verified = SSL_get0_verified_chain(ssl);
    if (verified && sk_X509_num(verified) > 0) {
        for (int depth = 0; depth < sk_X509_num(verified); ++depth) {
            X509 *certificate = sk_X509_value(verified, depth);
            TlsCertificateInfo shown = certificateInfo(certificate);
            shown.sentByPeer = contains(sent, certificate) || (leaf && X509_cmp(certificate, leaf) == 0);
            if (const auto failure = checks.failures.find(depth); failure != checks.failures.end()) {
                shown.check = TlsCertificateInfo::Check::Failed;
                shown.checkFailure = failure->second;
            } else if (checks.checked.count(depth) > 0) {
                shown.check = TlsCertificateInfo::Check::Passed;
            }
            info.peerChain << shown;
        }
        return info;
    }
    if (leaf)
        info.peerChain << certificateInfo(leaf);
    for (int i = 0; sent && i < sk_X509_num(sent); ++i) {
        X509 *certificate = sk_X509_value(sent, i);
        if (!leaf || X509_cmp(certificate, leaf) != 0)
            info.peerChain << certificateInfo(certificate);
    }
    return info;
}

QString TlsConnectionInfo::text() const
{
    QStringList lines;
    lines << QStringLiteral("协议版本：%1").arg(version) << QStringLiteral("密码套件：%1").arg(cipher)
          << QStringLiteral("密钥交换组：%1").arg(group.isEmpty() ? QStringLiteral("无") : group)
          << QStringLiteral("ALPN：%1").arg(alpn.isEmpty() ? QStringLiteral("无") : QString::fromUtf8(alpn))
          << QStringLiteral("SNI：%1").arg(serverName.isEmpty() ? QStringLiteral("无") : serverName)
          << QStringLiteral("会话恢复：%1").arg(yesNo(resumed));
    if (peerChain.isEmpty())
        lines << QStringLiteral("对方证书：无");
    else
        lines << QStringLiteral("对方证书链（%1 张）：").arg(peerChain.size());
    for (qsizetype i = 0; i < peerChain.size(); ++i) {
        const TlsCertificateInfo &c = peerChain.at(i);
        QString check;
        switch (c.check) {
        case TlsCertificateInfo::Check::Passed:
            check = QStringLiteral("通过");
            break;
        case TlsCertificateInfo::Check::Failed:
            check = QStringLiteral("失败：%1").arg(c.checkFailure);
            break;
        case TlsCertificateInfo::Check::NotChecked:
            check = QStringLiteral("未验证");
            break;
        }
        const QString indent = QStringLiteral("    ");
        lines << QStringLiteral("[%1] 主题：%2").arg(i).arg(c.subject)
              << indent + QStringLiteral("颁发者：%1").arg(c.issuer)
              << indent + QStringLiteral("有效期：%1 至 %2").arg(timeText(c.notBefore), timeText(c.notAfter))
              << indent
                + QStringLiteral("备用名称：%1")
                      .arg(c.subjectAltNames.isEmpty() ? QStringLiteral("无")
                                                       : c.subjectAltNames.join(QStringLiteral(", ")))
              << indent + QStringLiteral("公钥：%1（%2 位）").arg(c.keyType).arg(c.keyBits)
              << indent + QStringLiteral("SHA-256 指纹：%1").arg(c.fingerprintText())
              << indent + QStringLiteral("验证结果：%1").arg(check)
              << indent + QStringLiteral("由对方发送：%1").arg(yesNo(c.sentByPeer));
    }
    return lines.join(QLatin1Char('\n'));
}
