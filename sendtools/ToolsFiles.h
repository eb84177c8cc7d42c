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

// The largest presets or rules file read; anything larger is refused
// unread, as a file that is not a regular file is.
constexpr qint64 MaxToolsFileBytes = qint64(64) << 20;

// Nothing, with error set to a line that names the file and says why, when
// it is missing, unreadable, not a regular file, too large or not such a
// list. Never blocks: a FIFO or a device is refused without reading.
std::optional<QList<Preset>> ReadPresets(const QString &path, QString *error);
std::optional<QList<ReplyRule>> ReadRules(const QString &path, QString *error);
// false, with error set, when the file cannot be written.
bool WritePresets(const QString &path, const QList<Preset> &presets, QString *error);
bool WriteRules(const QString &path, const QList<ReplyRule> &rules, QString *error);
