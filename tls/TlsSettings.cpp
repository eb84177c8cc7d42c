/*
 * Puts settings errors and TLS versions into words; an empty subject is left out.
 */
#include "TlsSettings.h"

QString TlsSettingsError::text() const
{
    return subject.isEmpty() ? reason : subject + QStringLiteral("：") + reason;
}

QString TlsVersionName(TlsVersion version)
{
    return version == TlsVersion::Tls12 ? QStringLiteral("TLS 1.2") : QStringLiteral("TLS 1.3");
}
