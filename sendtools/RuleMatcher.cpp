#include "RuleMatcher.h"

#include "RegexSubject.h"

#include <algorithm>

namespace {

// ASCII letters in lower case in one pass the compiler vectorises:
// QByteArray::toLower costs a copy and then a call a byte.
QByteArray foldedAscii(QByteArrayView chunk)
{
    QByteArray folded(chunk.size(), Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(chunk.data());
    auto *out = reinterpret_cast<unsigned char *>(folded.data());
    for (qsizetype i = 0; i < chunk.size(); ++i)
        out[i] = static_cast<unsigned char>(in[i] + (unsigned(in[i] - 'A') < 26u ? 32 : 0));
    return folded;
}

} // namespace

RuleMatcher::Tries::Tries(QList<PatternTrie::Pattern> containsPatterns, QList<PatternTrie::Pattern> startsPatterns,
                          QList<PatternTrie::Pattern> equalsPatterns)
    : contains(std::move(containsPatterns), PatternTrie::Use::Anywhere),
      startsWith(std::move(startsPatterns), PatternTrie::Use::FromStart),
      equals(std::move(equalsPatterns), PatternTrie::Use::FromStart)
{
}

int RuleMatcher::Tries::lowest(QByteArrayView chunk) const
{
    return std::min({equals.lowestWhole(chunk), startsWith.lowestPrefix(chunk), contains.lowestContained(chunk)});
}

qint64 RuleMatcher::Tries::bytesUsed() const
{
    return contains.bytesUsed() + startsWith.bytesUsed() + equals.bytesUsed();
}

RuleMatcher::Rule RuleMatcher::of(const ReplyRule &rule, const CompiledRule &compiled)
{
    return {rule.enabled, rule.match, compiled.pattern, rule.caseInsensitive && !rule.hexPattern, compiled.regex};
}

RuleMatcher::RuleMatcher(const QList<Rule> &rules)
{
    // [0] exact, [1] folded; by kind: contains, starts with, equals.
    QList<PatternTrie::Pattern> patterns[2][3];
    for (int place = 0; place < rules.size(); ++place) {
        const Rule &rule = rules.at(place);
        if (!rule.enabled)
            continue;
        if (rule.match == ReplyRule::Match::Regex) {
            // An empty expression would match every chunk, as no other
            // kind's empty pattern does.
            if (rule.regex.isValid() && !rule.regex.pattern().isEmpty())
                m_regexes.push_back({place, rule.regex});
            continue;
        }
        if (!rule.pattern || rule.pattern->isEmpty())
            continue;
        const int kind = rule.match == ReplyRule::Match::Contains ? 0
            : rule.match == ReplyRule::Match::StartsWith          ? 1
                                                                  : 2;
        if (rule.caseInsensitive)
            patterns[1][kind].append({foldedAscii(*rule.pattern), place});
        else
            patterns[0][kind].append({*rule.pattern, place});
    }
    m_exact = Tries(std::move(patterns[0][0]), std::move(patterns[0][1]), std::move(patterns[0][2]));
    m_folded = Tries(std::move(patterns[1][0]), std::move(patterns[1][1]), std::move(patterns[1][2]));
}

int RuleMatcher::firstMatch(QByteArrayView chunk, QList<QByteArray> *captures) const
{
    if (captures)
        captures->clear();
    int first = m_exact.lowest(chunk);
    if (!m_folded.isEmpty())
        first = std::min(first, m_folded.lowest(foldedAscii(chunk)));
    if (!m_regexes.empty() && m_regexes.front().place < first) {
        const QString subject = RegexSubject(chunk);
        for (const Regex &rule : m_regexes) {
            if (rule.place >= first)
                break;
            const QRegularExpressionMatch match = rule.regex.match(subject);
            if (!match.hasMatch())
                continue;
            if (captures) {
                for (int group = 0; group <= std::min(9, rule.regex.captureCount()); ++group)
                    captures->append(BytesOfRegexSubject(match.capturedView(group)));
            }
            return rule.place;
        }
    }
    return first == PatternTrie::None ? -1 : first;
}

qint64 RuleMatcher::bytesUsed() const
{
    return m_exact.bytesUsed() + m_folded.bytesUsed();
}
