/*
 * Reads and writes two lists, presets and reply rules, each kept as a JSON object that holds one
 * array under a fixed key. A read passes through readSmallFile, which bounds the file's kind and
 * size, then readList, which checks the outer shape, and last a loop that turns entries into
 * values. A field that is missing or of the wrong type takes a default instead of failing the
 * file. A write builds the array and hands it to writeList. Nothing is kept between calls, and
 * error is touched only on failure.
 */
#include "ToolsFiles.h"

#include "FileError.h"
#include "RegularFileRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace {

// Reader and writer share these keys: with a key changed, files saved earlier no longer hold the
// expected array and are refused as damaged.
const QString presetsKey = QStringLiteral("presets");
const QString rulesKey = QStringLiteral("rules");

QString cannotRead(const QString &path, const QString &why)
{
    return QStringLiteral("无法读取文件：%1（%2）").arg(QDir::toNativeSeparators(path), why);
}

// The file's bytes, when it is a regular file of at most MaxToolsFileBytes.
std::optional<QByteArray> readSmallFile(const QString &path, QString *error)
{
    Expected<QByteArray, UnreadableFile> bytes = ReadRegularFile(path, MaxToolsFileBytes);
    if (bytes)
        return *std::move(bytes);
    const UnreadableFile &why = bytes.error();
    // A code of 0 carries no system error to classify. It becomes Other, which ends in why.reason
    // below, as does any kind besides the two with wording of their own.
    const FileErrorKind kind = why.code == 0 ? FileErrorKind::Other : FileErrorKindOf(why.code);
    *error = cannotRead(path,
                        kind == FileErrorKind::NoPermission   ? QStringLiteral("没有权限")
                            : kind == FileErrorKind::NoFolder ? QStringLiteral("文件不存在")
                                                              : why.reason);
    return std::nullopt;
}

std::optional<QJsonArray> readList(const QString &path, const QString &key, QString *error)
{
    const auto bytes = readSmallFile(path, error);
    if (!bytes)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    // Valid JSON of the wrong shape counts as damage too: a bare [] has no object around it, and a
    // missing key gives an undefined value that is no array. An empty array under the key passes
    // and gives an empty list, which callers must tell apart from nullopt.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !document.object().value(key).isArray()) {
        *error = QStringLiteral("文件已损坏，无法读取：%1").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    return document.object().value(key).toArray();
}

bool writeList(const QString &path, const QString &key, const QJsonArray &list, QString *error)
{
    // QSaveFile does not create folders, so a first save needs this. If the folder cannot be made,
    // open() fails and the error below covers it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written aside and renamed: a failure midway leaves the old file whole.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject{{key, list}}).toJson());
        // commit() also fails when an earlier write did, so the result of write() needs no check
        // of its own.
        if (file.commit())
            return true;
    }
    *error = QStringLiteral("无法写入文件：%1").arg(QDir::toNativeSeparators(path));
    return false;
}

} // namespace

std::optional<QList<Preset>> ReadPresets(const QString &path, QString *error)
{
    const auto list = readList(path, presetsKey, error);
    if (!list)
        return std::nullopt;
    QList<Preset> presets;
    for (const QJsonValue &value : *list) {
        // An element that is not an object reads as an empty one and gives a preset with both
        // fields empty; it is not skipped.
        const QJsonObject entry = value.toObject();
        presets.append({entry.value(QStringLiteral("name")).toString(), entry.value(QStringLiteral("hex")).toString()});
    }
    return presets;
}

std::optional<QList<ReplyRule>> ReadRules(const QString &path, QString *error)
{
    const auto list = readList(path, rulesKey, error);
    if (!list)
        return std::nullopt;
    // Too long a list is refused whole, not cut short; exactly MaxReplyRules entries still pass.
    if (list->size() > MaxReplyRules) {
        *error = cannotRead(path, QStringLiteral("规则超过 %1 条").arg(MaxReplyRules));
        return std::nullopt;
    }
    QList<ReplyRule> rules;
    for (const QJsonValue &value : *list) {
        const QJsonObject entry = value.toObject();
        ReplyRule rule;
        // A rule without this field is on, while the other flags default to off.
        rule.enabled = entry.value(QStringLiteral("enabled")).toBool(true);
        rule.match = MatchOfKey(entry.value(QStringLiteral("match")).toString());
        rule.hexPattern = entry.value(QStringLiteral("patternIsHex")).toBool();
        rule.pattern = entry.value(QStringLiteral("pattern")).toString();
        rule.replyHex = entry.value(QStringLiteral("reply")).toString();
        rule.ending = EndingOfKey(entry.value(QStringLiteral("ending")).toString());
        // Files written before these existed read as rules without them.
        rule.caseInsensitive = entry.value(QStringLiteral("caseInsensitive")).toBool(false);
        rule.replyIsText = entry.value(QStringLiteral("replyIsText")).toBool(false);
        // A value that is not a whole number becomes 0 first, then the range is applied: -5 gives
        // 0, and anything above MaxReplyDelayMs gives MaxReplyDelayMs.
        rule.delayMs = std::clamp(entry.value(QStringLiteral("delayMs")).toInt(0), 0, MaxReplyDelayMs);
        rules.append(rule);
    }
    return rules;
}

bool WritePresets(const QString &path, const QList<Preset> &presets, QString *error)
{
    QJsonArray list;
    for (const Preset &preset : presets)
        list.append(QJsonObject{{QStringLiteral("name"), preset.name}, {QStringLiteral("hex"), preset.hex}});
    return writeList(path, presetsKey, list, error);
}

bool WriteRules(const QString &path, const QList<ReplyRule> &rules, QString *error)
{
    QJsonArray list;
    // Each name here must match the one in ReadRules: a mismatch raises no error there, the field
    // just comes back as its default. The two enums go through their text keys.
    for (const ReplyRule &rule : rules)
        list.append(QJsonObject{{QStringLiteral("enabled"), rule.enabled},
                                {QStringLiteral("match"), MatchKey(rule.match)},
                                {QStringLiteral("patternIsHex"), rule.hexPattern},
                                {QStringLiteral("pattern"), rule.pattern},
                                {QStringLiteral("reply"), rule.replyHex},
                                {QStringLiteral("ending"), EndingKey(rule.ending)},
                                {QStringLiteral("caseInsensitive"), rule.caseInsensitive},
                                {QStringLiteral("replyIsText"), rule.replyIsText},
                                {QStringLiteral("delayMs"), rule.delayMs}});
    return writeList(path, rulesKey, list, error);
}
