#pragma once

#include "PatternTrie.h"
#include "ReplyRule.h"

#include <QRegularExpression>

#include <vector>

/* Which rule answers a chunk: the first enabled one, in order, whose
   pattern the chunk contains, starts with or equals, or whose regular
   expression it holds a match of. Each kind of literal match has one trie
   over all its rules' patterns, and another over the case-insensitive
   rules' patterns with their ASCII letters folded (read over the chunk
   folded likewise), so a chunk costs one pass over its bytes (and a walk
   down the tries) however many rules there are. The regular expressions
   are tried in their rules' order only before the first literal rule that
   matched. Built once from the rules as they are; read from any thread. */
class RuleMatcher final
{
public:
    struct Rule
    {
        bool enabled = true;
        ReplyRule::Match match = ReplyRule::Match::Contains;
        std::optional<QByteArray> pattern; // a literal rule without one never matches
        bool caseInsensitive = false; // for a literal pattern
        QRegularExpression regex; // a regular expression rule's, compiled; never matches when not valid or empty
    };

    // A rule as the matcher takes it, from the rule and its compiled form.
    static Rule of(const ReplyRule &rule, const CompiledRule &compiled);

    RuleMatcher() = default;
    explicit RuleMatcher(const QList<Rule> &rules);

    // The place of the first rule that matches chunk, or -1. When it is a
    // regular expression, captures (if given) gets the bytes of its match
    // and of its groups, 0 to 9, else it is emptied.
    int firstMatch(QByteArrayView chunk, QList<QByteArray> *captures = nullptr) const;
    qint64 bytesUsed() const;

private:
    struct Tries
    {
        PatternTrie contains;
        PatternTrie startsWith;
        PatternTrie equals;

        Tries() = default;
        Tries(QList<PatternTrie::Pattern> containsPatterns, QList<PatternTrie::Pattern> startsPatterns,
              QList<PatternTrie::Pattern> equalsPatterns);
        bool isEmpty() const { return contains.isEmpty() && startsWith.isEmpty() && equals.isEmpty(); }
        int lowest(QByteArrayView chunk) const;
        qint64 bytesUsed() const;
    };
    struct Regex
    {
        int place;
        QRegularExpression regex;
    };

    Tries m_exact;
    Tries m_folded;
    std::vector<Regex> m_regexes;
};
