/*
 * Reads a JSON file whole, up to a size limit, and replaces one in a single step, with failures
 * told as text.
 */
#include "JsonFile.h"

#include "RegularFileRead.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonParseError>
#include <QSaveFile>

// fault must not be null here, unlike in WriteJsonFile().
QJsonDocument ReadJsonFile(const QString &path, QString *fault)
{
    const QFileInfo info(path);
    // exists() follows links, so a link to nothing is let through to the read and not taken for a
    // missing file.
    if (!info.exists() && !info.isSymLink())
        return {};
    // Never blocks on a FIFO or a device put in its place, nor reads one
    // without end: these files are a few kilobytes.
    constexpr qint64 mostBytes = 1 << 20;
    const Expected<QByteArray, UnreadableFile> bytes = ReadRegularFile(path, mostBytes);
    if (!bytes) {
        *fault = bytes.error().reason;
        return {};
    }
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        *fault = QStringLiteral("第 %1 个字符处：%2").arg(error.offset).arg(error.errorString());
        return {};
    }
    return document;
}

bool WriteJsonFile(const QString &path, const QJsonDocument &document, QString *fault)
{
    if (!QDir().mkpath(QFileInfo(path).path())) {
        if (fault)
            *fault = QStringLiteral("无法创建文件夹");
        return false;
    }
    QSaveFile file(path);
    // commit() puts the finished temporary file in path's place; if any step fails, the old file
    // stays as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(document.toJson()) >= 0 && file.commit())
        return true;
    if (fault)
        *fault = file.errorString();
    return false;
}
