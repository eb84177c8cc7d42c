#include "RuleMatcher.h"

#include <algorithm>

RuleMatcher::RuleMatcher(const QList<Rule> &rules)
{
    QList<PatternTrie::Pattern> contains;
    QList<PatternTrie::Pattern> startsWith;
    QList<PatternTrie::Pattern> equals;
    for (int place = 0; place < rules.size(); ++place) {
        const Rule &rule = rules.at(place);
        if (!rule.enabled || !rule.pattern || rule.pattern->isEmpty())
            continue;
        switch (rule.match) {
        case ReplyRule::Match::Contains:
            contains.append({*rule.pattern, place});
            break;
        case ReplyRule::Match::StartsWith:
            startsWith.append({*rule.pattern, place});
            break;
        case ReplyRule::Match::Equals:
            equals.append({*rule.pattern, place});
            break;
        }
    }
    m_contains = PatternTrie(std::move(contains), PatternTrie::Use::Anywhere);
    m_startsWith = PatternTrie(std::move(startsWith), PatternTrie::Use::FromStart);
    m_equals = PatternTrie(std::move(equals), PatternTrie::Use::FromStart);
}

int RuleMatcher::firstMatch(QByteArrayView chunk) const
{
    const int first =
        std::min({m_equals.lowestWhole(chunk), m_startsWith.lowestPrefix(chunk), m_contains.lowestContained(chunk)});
    return first == PatternTrie::None ? -1 : first;
}

qint64 RuleMatcher::bytesUsed() const
{
    return m_contains.bytesUsed() + m_startsWith.bytesUsed() + m_equals.bytesUsed();
}
