#pragma once

#include "TlsSettings.h"

#include <QString>

#include <optional>

// What the TLS page keeps of its settings between runs: the settings
// themselves (paths and names, never a password, a key or a PSK) and the
// names the self-signed certificate is made for.
struct KeptTlsSettings
{
    TlsSettings settings;
    QString selfSignedNames;
};

// The file a page's TLS settings are kept in, under the user's
// configuration folder: tls-<kind>.json.
QString TlsSettingsPath(const QString &kind);

// Reads path: the settings, the defaults when there is no such file, or
// nothing with *fault saying which file and why.
std::optional<KeptTlsSettings> ReadTlsSettings(const QString &path, QString *fault);
// Writes kept to path whole (the old file stays until the new one is in);
// false with *fault on failure.
bool WriteTlsSettings(const QString &path, const KeptTlsSettings &kept, QString *fault);
