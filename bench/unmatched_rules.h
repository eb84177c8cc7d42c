#pragma once

#include "ReplyRule.h"

#include <QList>
#include <QRandomGenerator>

// count reply rules, a third each contains, starts with and equals 8 random
// printable characters, always the same: the load's bytes (pattern.h) match
// none of them, so each chunk is looked at in full.
inline QList<ReplyRule> UnmatchedRules(int count)
{
    QRandomGenerator random(20000);
    QList<ReplyRule> rules;
    rules.reserve(count);
    for (int k = 0; k < count; ++k) {
        ReplyRule rule;
        rule.match = ReplyRule::Match(k % 3);
        for (int c = 0; c < 8; ++c)
            rule.pattern += QChar(char16_t(' ' + random.bounded(95)));
        rule.replyHex = QStringLiteral("00");
        rules.append(rule);
    }
    return rules;
}
