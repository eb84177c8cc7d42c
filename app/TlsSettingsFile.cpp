/*
 * Turns a page's kept TLS settings into one JSON object and back. Reading starts from a default
 * KeptTlsSettings and lays over it the keys the object has, so a missing key keeps its default,
 * while a value of the wrong type refuses the whole file. The caller thus gets complete settings
 * or nothing with a reason. Key names and the words for enumerated values are spelled separately
 * in the reader and the writer, so a change to one has to be made in the other.
 */
#include "TlsSettingsFile.h"

#include "JsonFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

QString versionText(TlsVersion version)
{
    return version == TlsVersion::Tls12 ? QStringLiteral("1.2") : QStringLiteral("1.3");
}

// Tells three cases apart: an absent key gives fallback, a known word its version, and anything
// else nothing, which makes the reader refuse the file. The comparison is with strings, so the
// JSON number 1.2 is refused while "1.2" is taken.
std::optional<TlsVersion> versionOf(const QJsonValue &value, TlsVersion fallback)
{
    if (value.isUndefined())
        return fallback;
    if (value == QLatin1String("1.2"))
        return TlsVersion::Tls12;
    if (value == QLatin1String("1.3"))
        return TlsVersion::Tls13;
    return std::nullopt;
}

QString fileFault(const QString &path, const QString &why)
{
    // Both strings go into one arg call. In chained calls a path that itself holds "%2" would have
    // the reason put into it.
    return QStringLiteral("无法读取 %1：%2").arg(QDir::toNativeSeparators(path), why);
}

} // namespace

QString TlsSettingsPath(const QString &kind)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("tls-%1.json").arg(kind));
}

std::optional<KeptTlsSettings> ReadTlsSettings(const QString &path, QString *fault)
{
    KeptTlsSettings kept;
    QString why;
    const QJsonDocument document = ReadJsonFile(path, &why);
    if (!why.isEmpty()) {
        *fault = fileFault(path, why);
        return std::nullopt;
    }
    // A null document without a reason is no fault: the defaults go back untouched.
    if (document.isNull())
        return kept;
    if (!document.isObject()) {
        *fault = fileFault(path, QStringLiteral("不是 JSON 对象"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    TlsSettings &settings = kept.settings;
    // The result says whether the value may stand, not whether it was there: an absent key is good
    // and leaves the field alone, while a JSON null or a number is not.
    const auto text = [&object](const char *name, QString &field) {
        const QJsonValue value = object.value(QLatin1String(name));
        if (value.isString())
            field = value.toString();
        return value.isUndefined() || value.isString();
    };
    const auto flag = [&object](const char *name, bool &field) {
        const QJsonValue value = object.value(QLatin1String(name));
        if (value.isBool())
            field = value.toBool();
        return value.isUndefined() || value.isBool();
    };
    QString format = QStringLiteral("pem");
    // The chain stops at the first bad value and leaves later fields at their defaults. That does
    // no harm, as the half-filled settings are dropped below.
    bool good = text("identityFormat", format) && text("certificateFile", settings.certificateFile)
        && text("keyFile", settings.keyFile) && text("trustedCas", settings.trustedCas)
        && flag("useSystemStore", settings.useSystemStore) && flag("verifyPeer", settings.verifyPeer)
        && flag("requireClientCertificate", settings.requireClientCertificate) && text("sniName", settings.sniName)
        && text("tls12Ciphers", settings.tls12Ciphers) && text("tls13Suites", settings.tls13Suites)
        && text("groups", settings.groups) && text("pskIdentity", settings.pskIdentity)
        && text("selfSignedNames", kept.selfSignedNames);
    good = good && (format == QLatin1String("pem") || format == QLatin1String("pkcs12"));
    settings.identityFormat =
        format == QLatin1String("pkcs12") ? TlsSettings::IdentityFormat::Pkcs12 : TlsSettings::IdentityFormat::Pem;
    const QJsonValue alpn = object.value(QLatin1String("alpn"));
    if (alpn.isArray()) {
        for (const QJsonValue &protocol : alpn.toArray()) {
            // An entry that is no string is appended as an empty one, but good is then false and
            // the list is never returned.
            good = good && protocol.isString();
            settings.alpn.append(protocol.toString());
        }
    } else {
        good = good && alpn.isUndefined();
    }
    const auto lowest = versionOf(object.value(QLatin1String("lowestVersion")), settings.lowestVersion);
    const auto highest = versionOf(object.value(QLatin1String("highestVersion")), settings.highestVersion);
    const QJsonValue limit = object.value(QLatin1String("handshakeTimeLimitMs"));
    // toInt() gives 0 for a number that is not whole or does not fit an int, so 1.5 and 3000000000
    // are refused along with 0 and negative limits.
    good = good && lowest && highest && (limit.isUndefined() || (limit.isDouble() && limit.toInt() > 0));
    if (!good) {
        *fault = fileFault(path, QStringLiteral("内容不是 TLS 设置"));
        return std::nullopt;
    }
    // Both hold a value here, since good required it.
    settings.lowestVersion = *lowest;
    settings.highestVersion = *highest;
    if (limit.isDouble())
        settings.handshakeTimeLimitMs = limit.toInt();
    return kept;
}

bool WriteTlsSettings(const QString &path, const KeptTlsSettings &kept, QString *fault)
{
    const TlsSettings &settings = kept.settings;
    QJsonObject object;
    object.insert(QStringLiteral("identityFormat"),
                  settings.identityFormat == TlsSettings::IdentityFormat::Pkcs12 ? QStringLiteral("pkcs12")
                                                                                 : QStringLiteral("pem"));
    object.insert(QStringLiteral("certificateFile"), settings.certificateFile);
    object.insert(QStringLiteral("keyFile"), settings.keyFile);
    object.insert(QStringLiteral("trustedCas"), settings.trustedCas);
    object.insert(QStringLiteral("useSystemStore"), settings.useSystemStore);
    object.insert(QStringLiteral("verifyPeer"), settings.verifyPeer);
    object.insert(QStringLiteral("requireClientCertificate"), settings.requireClientCertificate);
    object.insert(QStringLiteral("sniName"), settings.sniName);
    object.insert(QStringLiteral("alpn"), QJsonArray::fromStringList(settings.alpn));
    object.insert(QStringLiteral("lowestVersion"), versionText(settings.lowestVersion));
    object.insert(QStringLiteral("highestVersion"), versionText(settings.highestVersion));
    object.insert(QStringLiteral("tls12Ciphers"), settings.tls12Ciphers);
    object.insert(QStringLiteral("tls13Suites"), settings.tls13Suites);
    object.insert(QStringLiteral("groups"), settings.groups);
    object.insert(QStringLiteral("pskIdentity"), settings.pskIdentity);
    object.insert(QStringLiteral("handshakeTimeLimitMs"), settings.handshakeTimeLimitMs);
    object.insert(QStringLiteral("selfSignedNames"), kept.selfSignedNames);

    QString why;
    if (WriteJsonFile(path, QJsonDocument(object), &why))
        return true;
    *fault = QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), why);
    return false;
}
