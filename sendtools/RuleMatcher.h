#pragma once

#include "PatternTrie.h"
#include "ReplyRule.h"

/* Which rule answers a chunk: the first enabled one, in order, whose
   pattern the chunk contains, starts with or equals. Each kind of match
   has one trie over all its rules' patterns, so a chunk costs one pass
   over its bytes (and a walk down two tries) however many rules there are.
   Built once from the rules as they are; read from any thread. */
class RuleMatcher final
{
public:
    struct Rule
    {
        bool enabled = true;
        ReplyRule::Match match = ReplyRule::Match::Contains;
        std::optional<QByteArray> pattern; // a rule without one never matches
    };

    RuleMatcher() = default;
    explicit RuleMatcher(const QList<Rule> &rules);

    // The place of the first rule that matches chunk, or -1.
    int firstMatch(QByteArrayView chunk) const;
    qint64 bytesUsed() const;

private:
    PatternTrie m_contains;
    PatternTrie m_startsWith;
    PatternTrie m_equals;
};
