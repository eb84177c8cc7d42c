#include "JsonFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QSaveFile>

QJsonDocument ReadJsonFile(const QString &path, QString *fault)
{
    QFile file(path);
    if (!file.exists() && !QFileInfo(file).isSymLink())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        *fault = file.errorString();
        return {};
    }
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        *fault = QStringLiteral("第 %1 个字符处：%2").arg(error.offset).arg(error.errorString());
        return {};
    }
    return document;
}

bool WriteJsonFile(const QString &path, const QJsonDocument &document)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(document.toJson());
    return file.commit();
}
