#pragma once

#include "ReplyRule.h"

#include <QList>
#include <QString>

#include <optional>

// The send tools' files: the named presets and the reply rules, as JSON.
struct Preset
{
    QString name;
    QString hex;
};

// Nothing, with error set to a line that says why, when the file is
// missing, unreadable or not such a list.
std::optional<QList<Preset>> ReadPresets(const QString &path, QString *error);
std::optional<QList<ReplyRule>> ReadRules(const QString &path, QString *error);
// false, with error set, when the file cannot be written.
bool WritePresets(const QString &path, const QList<Preset> &presets, QString *error);
bool WriteRules(const QString &path, const QList<ReplyRule> &rules, QString *error);
