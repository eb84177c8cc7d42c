#include "ReplyRule.h"

#include "AnsiText.h"
#include "HexEntry.h"
#include "RegexSubject.h"
#include "RuleMatcher.h"

std::optional<QByteArray> PatternBytes(const ReplyRule &rule)
{
    const auto bytes = rule.hexPattern ? BytesOfHexEntry(rule.pattern) : std::optional(AnsiOfText(rule.pattern));
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> ReplyBytes(const ReplyRule &rule)
{
    if (rule.replyIsText)
        return ReplyWithCaptures(rule, {});
    auto bytes = BytesOfHexEntry(rule.replyHex);
    if (bytes)
        bytes->append(EndingBytes(rule.ending, *bytes));
    return bytes;
}

QRegularExpression RegexOf(const ReplyRule &rule)
{
    QRegularExpression regex(RegexSubject(AnsiOfText(rule.pattern)),
                             rule.caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                  : QRegularExpression::NoPatternOption);
    regex.optimize();
    return regex;
}

QString RegexProblem(const ReplyRule &rule)
{
    const QRegularExpression regex = RegexOf(rule);
    if (regex.isValid())
        return {};
    return QStringLiteral("正则表达式有误（第 %1 个字符）：%2")
        .arg(regex.patternErrorOffset() + 1)
        .arg(regex.errorString());
}

QByteArray ReplyWithCaptures(const ReplyRule &rule, const QList<QByteArray> &captures)
{
    QByteArray bytes;
    const QString &text = rule.replyHex;
    qsizetype from = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\\'))
            continue;
        const QChar next = text.at(i + 1);
        if (next != QLatin1Char('\\') && !(next >= QLatin1Char('1') && next <= QLatin1Char('9')))
            continue;
        bytes += AnsiOfText(text.mid(from, i - from));
        if (next == QLatin1Char('\\'))
            bytes += '\\';
        else
            bytes += captures.value(next.unicode() - '0');
        from = i + 2;
        ++i;
    }
    bytes += AnsiOfText(text.mid(from));
    bytes.append(EndingBytes(rule.ending, bytes));
    return bytes;
}

CompiledRule Compile(const ReplyRule &rule)
{
    if (rule.match == ReplyRule::Match::Regex)
        return {std::nullopt, ReplyBytes(rule), RegexOf(rule), rule.replyIsText};
    return {PatternBytes(rule), ReplyBytes(rule), {}, false};
}

bool Matches(const ReplyRule &rule, const QByteArray &chunk)
{
    // The one matcher, over this rule alone, whether or not it is enabled.
    RuleMatcher::Rule matched = RuleMatcher::of(rule, Compile(rule));
    matched.enabled = true;
    return RuleMatcher({matched}).firstMatch(chunk) == 0;
}

QList<ReplyRule::Match> AllMatches()
{
    return {ReplyRule::Match::Contains, ReplyRule::Match::StartsWith, ReplyRule::Match::Equals,
            ReplyRule::Match::Regex};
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
    case ReplyRule::Match::Regex:
        return QStringLiteral("正则");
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
    case ReplyRule::Match::Regex:
        return QStringLiteral("regex");
    }
    return {};
}

ReplyRule::Match MatchOfKey(const QString &key)
{
    for (const auto match : AllMatches())
        if (MatchKey(match) == key)
            return match;
    return ReplyRule::Match::Contains;
}
