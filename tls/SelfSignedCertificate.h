#pragma once

#include "Expected.h"
#include "TlsSettings.h"

#include <QString>
#include <QStringList>

// What a self-signed certificate is made for.
struct SelfSignedRequest
{
    QString folder; // where the files go; made when missing
    QString baseName = QStringLiteral("kestrova-selfsigned"); // <baseName>.key and <baseName>.crt
    QString commonName = QStringLiteral("Kestrova");
    QString organization;
    QStringList hostNames; // each a DNS name of the certificate's SAN
    QStringList addresses; // each an IP address of its SAN
    int validDays = 365;
};

// The files made: a PEM certificate and its PEM key (mode 0600).
struct SelfSignedFiles
{
    QString certificateFile;
    QString keyFile;
};

// Makes an ECDSA P-256 key and a certificate signed with it, for a first
// test that needs no files of the user's; replaces files of the same name.
Expected<SelfSignedFiles, TlsSettingsError> MakeSelfSignedCertificate(const SelfSignedRequest &request);
