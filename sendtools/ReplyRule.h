#pragma once

#include "SendEnding.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

// One automatic reply: when a received chunk matches, the reply's bytes
// and their ending go back to the chunk's sender, after the rule's delay.
struct ReplyRule
{
    enum class Match {
        Contains,
        StartsWith,
        Equals,
        Regex // a regular expression (text) found anywhere in the chunk
    };

    bool enabled = true;
    Match match = Match::Contains;
    bool hexPattern = false; // the pattern is hex, or else text as the fields send it
    QString pattern;
    QString replyHex; // the reply: hex, or text when replyIsText
    SendEnding ending = SendEnding::None;
    // A text pattern (or a regular expression) matches ASCII letters of
    // either case.
    bool caseInsensitive = false;
    // The reply is text as the fields send it, in which \1 to \9 stand for
    // what a regular expression's groups captured (\\ for a backslash).
    bool replyIsText = false;
    int delayMs = 0;
};

constexpr int MaxReplyDelayMs = 60000;

// The most rules kept: beyond, each chunk would still be matched in one
// pass, but the list and its file would grow past what a person reads.
constexpr int MaxReplyRules = 100000;

// A rule as matching and replying read it, made once when the rule is set.
struct CompiledRule
{
    std::optional<QByteArray> pattern; // nothing when its hex is not valid, or it is empty
    std::optional<QByteArray> reply; // with its ending; nothing when its hex is not valid
    QRegularExpression regex; // a regular expression rule's; never matches when not valid
    bool capturesInReply = false; // the reply is made for each match from its captures
};

// The pattern's bytes; nothing when its hex is not valid, or it is empty.
std::optional<QByteArray> PatternBytes(const ReplyRule &rule);
// The reply with its ending; nothing when its hex is not valid.
std::optional<QByteArray> ReplyBytes(const ReplyRule &rule);
bool Matches(const ReplyRule &rule, const QByteArray &chunk);
CompiledRule Compile(const ReplyRule &rule);
// A regular expression rule's pattern, compiled; check isValid().
QRegularExpression RegexOf(const ReplyRule &rule);
// What is wrong with a regular expression rule's pattern, or empty.
QString RegexProblem(const ReplyRule &rule);
// A text reply with the captures (0 to 9; missing ones are empty) put in
// for \1 to \9, and its ending.
QByteArray ReplyWithCaptures(const ReplyRule &rule, const QList<QByteArray> &captures);

// Every kind of match, in the order the form offers them.
QList<ReplyRule::Match> AllMatches();
QString MatchTitle(ReplyRule::Match match);
QString MatchKey(ReplyRule::Match match);
ReplyRule::Match MatchOfKey(const QString &key);
