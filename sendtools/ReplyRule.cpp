#include "ReplyRule.h"

#include "AnsiText.h"
#include "HexEntry.h"

std::optional<QByteArray> PatternBytes(const ReplyRule &rule)
{
    const auto bytes = rule.hexPattern ? BytesOfHexEntry(rule.pattern) : std::optional(AnsiOfText(rule.pattern));
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> ReplyBytes(const ReplyRule &rule)
{
    auto bytes = BytesOfHexEntry(rule.replyHex);
    if (bytes)
        bytes->append(EndingBytes(rule.ending, *bytes));
    return bytes;
}

CompiledRule Compile(const ReplyRule &rule)
{
    return {PatternBytes(rule), ReplyBytes(rule)};
}

bool Matches(const ReplyRule &rule, const QByteArray &chunk)
{
    const auto pattern = PatternBytes(rule);
    if (!pattern)
        return false;
    switch (rule.match) {
    case ReplyRule::Match::Contains:
        return chunk.contains(*pattern);
    case ReplyRule::Match::StartsWith:
        return chunk.startsWith(*pattern);
    case ReplyRule::Match::Equals:
        return chunk == *pattern;
    }
    return false;
}

QString MatchTitle(ReplyRule::Match match)
{
    switch (match) {
    case ReplyRule::Match::Contains:
        return QStringLiteral("包含");
    case ReplyRule::Match::StartsWith:
        return QStringLiteral("开头是");
    case ReplyRule::Match::Equals:
        return QStringLiteral("等于");
    }
    return {};
}

QString MatchKey(ReplyRule::Match match)
{
    switch (match) {
    case ReplyRule::Match::Contains:
        return QStringLiteral("contains");
    case ReplyRule::Match::StartsWith:
        return QStringLiteral("startsWith");
    case ReplyRule::Match::Equals:
        return QStringLiteral("equals");
    }
    return {};
}

ReplyRule::Match MatchOfKey(const QString &key)
{
    for (const auto match : {ReplyRule::Match::Contains, ReplyRule::Match::StartsWith, ReplyRule::Match::Equals})
        if (MatchKey(match) == key)
            return match;
    return ReplyRule::Match::Contains;
}
