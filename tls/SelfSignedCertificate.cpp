#include "SelfSignedCertificate.h"

#include "OpenSslHandles.h"
#include "SocketAddress.h"
#include "TlsFailure.h"

#include <QDir>
#include <QSaveFile>
#include <QUrl>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace {

using BignumHandle = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;

QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(length));
}

// Writes bytes under path as a whole or not at all; a key only its owner reads.
std::optional<TlsSettingsError> writeFile(const QString &path, const QByteArray &bytes, bool secret)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return TlsSettingsError{path, QStringLiteral("无法写入：%1").arg(file.errorString())};
    if (secret && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return TlsSettingsError{path, QStringLiteral("无法设置权限：%1").arg(file.errorString())};
    if (file.write(bytes) != bytes.size() || !file.commit())
        return TlsSettingsError{path, QStringLiteral("无法写入：%1").arg(file.errorString())};
    return std::nullopt;
}

bool addName(X509_NAME *name, const char *field, const QString &value)
{
    if (value.isEmpty())
        return true;
    const QByteArray utf8 = value.toUtf8();
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char *>(utf8.constData()), int(utf8.size()), -1,
                                      0)
        == 1;
}

bool addExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// The SAN, built name by name so that no text typed can add entries of its own.
std::optional<TlsSettingsError> addAltNames(X509 *certificate, const SelfSignedRequest &request)
{
    GeneralNamesHandle names(sk_GENERAL_NAME_new_null());
    for (const QString &host : request.hostNames) {
        const QByteArray ace = QUrl::toAce(host);
        if (ace.isEmpty())
            return TlsSettingsError{QStringLiteral("主机名"), QStringLiteral("“%1”不是主机名").arg(host)};
        ASN1_IA5STRING *text = ASN1_IA5STRING_new();
        ASN1_STRING_set(text, ace.constData(), int(ace.size()));
        GENERAL_NAME *name = GENERAL_NAME_new();
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    for (const QString &address : request.addresses) {
        const std::optional<SocketAddress> parsed = SocketAddress::parseHost(address);
        ASN1_OCTET_STRING *bytes = parsed ? a2i_IPADDRESS(parsed->addressText().toLatin1().constData()) : nullptr;
        if (!bytes)
            return TlsSettingsError{QStringLiteral("地址"), QStringLiteral("“%1”不是 IP 地址").arg(address)};
        GENERAL_NAME *name = GENERAL_NAME_new();
        GENERAL_NAME_set0_value(name, GEN_IPADD, bytes);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    if (sk_GENERAL_NAME_num(names.get()) > 0
        && X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1)
        return TlsLibraryError(QStringLiteral("证书"), QStringLiteral("无法写入备用名称"));
    return std::nullopt;
}

} // namespace

Expected<SelfSignedFiles, TlsSettingsError> MakeSelfSignedCertificate(const SelfSignedRequest &request)
{
    const QString subject = QStringLiteral("自签名证书");
    if (!QDir().mkpath(request.folder))
        return TlsSettingsError{request.folder, QStringLiteral("无法创建文件夹")};
    const KeyHandle key(EVP_EC_gen("P-256"));
    if (!key)
        return TlsLibraryError(subject, QStringLiteral("无法生成密钥"));

    const X509Handle certificate(X509_new());
    X509 *x = certificate.get();
    X509_set_version(x, X509_VERSION_3);
    // A random serial, so that a browser that saw an earlier one does not
    // take this for the same certificate.
    BignumHandle serial(BN_new());
    BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x));
    // Valid from an hour back, for a peer whose clock runs a little behind.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), long(request.validDays) * 24 * 3600);
    X509_set_pubkey(x, key.get());
    X509_NAME *name = X509_get_subject_name(x);
    if (!addName(name, "CN", request.commonName) || !addName(name, "O", request.organization))
        return TlsLibraryError(subject, QStringLiteral("无法写入名称"));
    X509_set_issuer_name(x, name);
    if (std::optional<TlsSettingsError> error = addAltNames(x, request))
        return *error;
    if (!addExtension(x, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(x, NID_key_usage, "critical,digitalSignature")
        || !addExtension(x, NID_ext_key_usage, "serverAuth,clientAuth")
        || !addExtension(x, NID_subject_key_identifier, "hash"))
        return TlsLibraryError(subject, QStringLiteral("无法写入扩展"));
    if (X509_sign(x, key.get(), EVP_sha256()) == 0)
        return TlsLibraryError(subject, QStringLiteral("无法签名"));

    BioHandle certificatePem(BIO_new(BIO_s_mem()));
    BioHandle keyPem(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(certificatePem.get(), x)
        || !PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return TlsLibraryError(subject, QStringLiteral("无法编码"));

    const QDir folder(request.folder);
    const SelfSignedFiles files{folder.filePath(request.baseName + QStringLiteral(".crt")),
                                folder.filePath(request.baseName + QStringLiteral(".key"))};
    QByteArray keyBytes = bioBytes(keyPem.get());
    const std::optional<TlsSettingsError> keyWritten = writeFile(files.keyFile, keyBytes, true);
    OPENSSL_cleanse(keyBytes.data(), size_t(keyBytes.size()));
    if (keyWritten)
        return *keyWritten;
    if (std::optional<TlsSettingsError> error = writeFile(files.certificateFile, bioBytes(certificatePem.get()), false))
        return *error;
    return files;
}
