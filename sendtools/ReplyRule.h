#pragma once

#include "SendEnding.h"

#include <QByteArray>
#include <QString>

#include <optional>

// One automatic reply: when a received chunk matches, the reply's bytes
// and their ending go back to the chunk's sender.
struct ReplyRule
{
    enum class Match {
        Contains,
        StartsWith,
        Equals
    };

    bool enabled = true;
    Match match = Match::Contains;
    bool hexPattern = false; // the pattern is hex, or else text as the fields send it
    QString pattern;
    QString replyHex;
    SendEnding ending = SendEnding::None;
};

// The most rules kept: beyond, each chunk would still be matched in one
// pass, but the list and its file would grow past what a person reads.
constexpr int MaxReplyRules = 100000;

// A rule as matching and replying read it, made once when the rule is set.
struct CompiledRule
{
    std::optional<QByteArray> pattern; // nothing when its hex is not valid, or it is empty
    std::optional<QByteArray> reply; // with its ending; nothing when its hex is not valid
};

// The pattern's bytes; nothing when its hex is not valid, or it is empty.
std::optional<QByteArray> PatternBytes(const ReplyRule &rule);
// The reply with its ending; nothing when its hex is not valid.
std::optional<QByteArray> ReplyBytes(const ReplyRule &rule);
bool Matches(const ReplyRule &rule, const QByteArray &chunk);
CompiledRule Compile(const ReplyRule &rule);

QString MatchTitle(ReplyRule::Match match);
QString MatchKey(ReplyRule::Match match);
ReplyRule::Match MatchOfKey(const QString &key);
