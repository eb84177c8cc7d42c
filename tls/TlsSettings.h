#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The TLS versions a connection may use.
enum class TlsVersion {
    Tls12,
    Tls13
};

// Which end of the connections a context is made for.
enum class TlsRole {
    Client,
    Server
};

/* How the TLS connections of a page are made, as a value that may be kept
   in a settings file: it holds paths and names, never a password, a private
   key or a pre-shared key (those are TlsSecrets, given each time a context
   is made). Empty texts mean the library's defaults. */
struct TlsSettings
{
    enum class IdentityFormat {
        Pem, // certificateFile (with its chain) and keyFile, PEM
        Pkcs12 // certificateFile holds certificate, chain and key
    };

    // Our own certificate and key; none for a client that shows none.
    IdentityFormat identityFormat = IdentityFormat::Pem;
    QString certificateFile;
    QString keyFile; // empty: the key is in certificateFile
    // Trusted CAs: a PEM file, or a folder of .pem, .crt and .cer files;
    // and the system's store besides, when asked.
    QString trustedCas;
    bool useSystemStore = false;

    // Client: the server's chain is checked, and its name against the name
    // or address typed (or the SNI name, when one is set).
    bool verifyPeer = true;
    // Server: clients must show a certificate, checked against trustedCas.
    bool requireClientCertificate = false;
    // Client: the name sent as SNI; empty: the typed name when it is a
    // name, none for an address.
    QString sniName;
    // The application protocols offered (client) or accepted (server), in
    // order of preference.
    QStringList alpn;

    TlsVersion lowestVersion = TlsVersion::Tls12;
    TlsVersion highestVersion = TlsVersion::Tls13;
    QString tls12Ciphers; // OpenSSL's cipher list syntax
    QString tls13Suites; // e.g. TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256
    QString groups; // e.g. X25519:P-256

    // The identity of the pre-shared key (TLS 1.2 PSK, TLS 1.3 external
    // PSK); the key itself is a secret.
    QString pskIdentity;

    // How long a handshake may take before the connection gives up.
    int handshakeTimeLimitMs = 10000;
};

// What a context needs that is never stored: the password of an encrypted
// PEM key or of a PKCS#12 file, and the pre-shared key's bytes.
struct TlsSecrets
{
    QByteArray keyPassword;
    QByteArray psk;
};

/* Why settings could not be made into a context: what was at fault (a
   file's path, or the setting's name) and the reason, with the library's
   own words where it gave some. */
struct TlsSettingsError
{
    QString subject;
    QString reason;
    // The key is encrypted and no password was given: ask for one.
    bool passwordNeeded = false;

    // "subject：reason", for a box or a line.
    QString text() const;
};

// "TLS 1.2", "TLS 1.3".
QString TlsVersionName(TlsVersion version);
