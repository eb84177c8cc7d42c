#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <openssl/types.h>

#include <map>
#include <set>

// One certificate of a peer's chain, as a view shows it.
struct TlsCertificateInfo
{
    QString subject;
    QString issuer;
    QDateTime notBefore; // UTC
    QDateTime notAfter;
    QStringList subjectAltNames; // "DNS:host", "IP:127.0.0.1", ...
    QString keyType; // "RSA", "EC P-256", "ED25519"
    int keyBits = 0;
    QByteArray sha256; // the DER's SHA-256, 32 bytes
    // How our check of it went: checked and passed, failed with the
    // library's reason, or not checked (the server asked for no certificate,
    // or the check stopped before it).
    enum class Check {
        NotChecked,
        Passed,
        Failed
    };
    Check check = Check::NotChecked;
    QString checkFailure; // the library's words, when it failed
    bool sentByPeer = true; // false for a trust anchor of our own store

    // "AB:CD:...", as the fingerprint is usually compared.
    QString fingerprintText() const;
};

// What one TLS connection negotiated, as a value, read once its handshake
// is over (or has failed: what was known by then).
struct TlsConnectionInfo
{
    QString version; // "TLSv1.3"
    QString cipher; // OpenSSL's name: "TLS_AES_256_GCM_SHA384", "ECDHE-RSA-AES128-GCM-SHA256"
    QString group; // "x25519", "secp256r1"; empty when none (PSK alone)
    QByteArray alpn; // empty when none was agreed
    QString serverName; // the SNI name the client sent; empty when none
    bool resumed = false;
    QList<TlsCertificateInfo> peerChain; // the leaf first

    // Every field in readable lines, for a view and for copying.
    QString text() const;
};

// The checks the verify callback made, by the depth of the certificate.
struct TlsChainChecks
{
    std::map<int, QString> failures; // depth -> the library's first reason
    std::set<int> checked; // the depths the check reached
};

// What ssl has negotiated so far (its handshake over, or failed), with
// checks's results on each certificate.
TlsConnectionInfo ReadTlsConnectionInfo(SSL *ssl, const TlsChainChecks &checks, bool established);
