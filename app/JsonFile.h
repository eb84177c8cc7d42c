#pragma once

#include <QJsonDocument>
#include <QString>

// A small JSON file of the user's configuration folder, read and written
// whole. Reading: a missing file is an empty document and no fault; one
// that cannot be opened or parsed is an empty document, and fault says why.
QJsonDocument ReadJsonFile(const QString &path, QString *fault);
// Writes the file under its name only once complete, making its folder;
// fault, when given, says why it could not.
bool WriteJsonFile(const QString &path, const QJsonDocument &document, QString *fault = nullptr);
