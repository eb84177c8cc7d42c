#include "PresetsModel.h"
#include "RuleMatcher.h"
#include "RulesModel.h"
#include "ToolsFiles.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// The rule that answers chunk, found the plain way: each rule in turn.
int firstMatchByHand(const QList<RuleMatcher::Rule> &rules, const QByteArray &chunk)
{
    for (int place = 0; place < rules.size(); ++place) {
        const RuleMatcher::Rule &rule = rules.at(place);
        if (!rule.enabled || !rule.pattern || rule.pattern->isEmpty())
            continue;
        const QByteArray &pattern = *rule.pattern;
        bool matches = false;
        switch (rule.match) {
        case ReplyRule::Match::Contains:
            matches = std::search(chunk.begin(), chunk.end(), pattern.begin(), pattern.end()) != chunk.end();
            break;
        case ReplyRule::Match::StartsWith:
            matches = chunk.size() >= pattern.size() && std::equal(pattern.begin(), pattern.end(), chunk.begin());
            break;
        case ReplyRule::Match::Equals:
            matches = chunk.size() == pattern.size() && std::equal(pattern.begin(), pattern.end(), chunk.begin());
            break;
        }
        if (matches)
            return place;
    }
    return -1;
}

QByteArray randomBytes(QRandomGenerator &random, const QByteArray &alphabet, int length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = alphabet.at(int(random.bounded(quint32(alphabet.size()))));
    return bytes;
}

QByteArray allBytes()
{
    QByteArray bytes(256, Qt::Uninitialized);
    for (int value = 0; value < 256; ++value)
        bytes[value] = char(value);
    return bytes;
}

ReplyRule textRule(ReplyRule::Match match, const QString &pattern, const QString &reply)
{
    ReplyRule rule;
    rule.match = match;
    rule.pattern = pattern;
    rule.replyHex = reply;
    return rule;
}

} // namespace

class tst_ReplyRules final : public QObject
{
    Q_OBJECT

private slots:
    void matcherAgreesWithRulesInTurn_data();
    void matcherAgreesWithRulesInTurn();
    void matcherEdges_data();
    void matcherEdges();
    void modelFollowsEdits();
    void firedCountsAreNumbers();
    void rulesBounded();
    void presetsCompiledWhenEdited();
    void presetsMove();
};

void tst_ReplyRules::matcherAgreesWithRulesInTurn_data()
{
    QTest::addColumn<QByteArray>("alphabet");
    QTest::addColumn<int>("rules");
    QTest::addColumn<int>("shortestPattern");
    QTest::addColumn<int>("longestPattern");
    QTest::addColumn<int>("longestChunk");
    // Few letters make patterns overlap, nest and share prefixes and
    // suffixes: what the failure links are for.
    QTest::newRow("two letters, few rules") << QByteArray("ab") << 5 << 1 << 4 << 12;
    QTest::newRow("two letters, many rules") << QByteArray("ab") << 300 << 1 << 6 << 40;
    QTest::newRow("three letters") << QByteArray("abc") << 60 << 1 << 5 << 30;
    QTest::newRow("four bytes with zero") << QByteArray("\0\1\2\xff", 4) << 100 << 1 << 5 << 50;
    QTest::newRow("every byte, long chunks") << allBytes() << 2000 << 1 << 3 << 2000;
    QTest::newRow("every byte, long patterns") << allBytes() << 500 << 1 << 40 << 300;
    // Long starts shared with the chunk: walking down from each place where
    // a pattern may start costs too much, and the failure links take over.
    QTest::newRow("two letters, long patterns and chunks") << QByteArray("ab") << 40 << 1 << 30 << 1500;
    // Every pattern four bytes or more: the window moves by its last bytes.
    QTest::newRow("window, few rules") << allBytes() << 3 << 4 << 9 << 400;
    QTest::newRow("window, many rules") << allBytes() << 3000 << 5 << 12 << 600;
    QTest::newRow("window, three letters") << QByteArray("abc") << 30 << 4 << 8 << 200;
    QTest::newRow("window, two letters, crowded") << QByteArray("ab") << 200 << 4 << 20 << 800;
}

// Random rules of every kind, some switched off, some without a valid
// pattern, against random chunks (and pieces of the patterns themselves):
// the matcher picks the rule that trying each rule in turn picks.
void tst_ReplyRules::matcherAgreesWithRulesInTurn()
{
    QFETCH(QByteArray, alphabet);
    QFETCH(int, rules);
    QFETCH(int, shortestPattern);
    QFETCH(int, longestPattern);
    QFETCH(int, longestChunk);
    QRandomGenerator random(quint32(qHash(QTest::currentDataTag())));
    for (int round = 0; round < 20; ++round) {
        QList<RuleMatcher::Rule> list;
        for (int k = 0; k < rules; ++k) {
            RuleMatcher::Rule rule;
            rule.enabled = random.bounded(8) != 0;
            rule.match = ReplyRule::Match(random.bounded(3));
            if (random.bounded(20) != 0)
                rule.pattern =
                    randomBytes(random, alphabet,
                                shortestPattern + int(random.bounded(quint32(longestPattern - shortestPattern + 1))));
            list.append(rule);
        }
        const RuleMatcher matcher(list);
        for (int c = 0; c < 200; ++c) {
            QByteArray chunk;
            const int kind = int(random.bounded(4));
            const RuleMatcher::Rule &some = list.at(int(random.bounded(quint32(list.size()))));
            if (kind == 0 && some.pattern)
                chunk = *some.pattern;
            else if (kind == 1 && some.pattern)
                chunk = randomBytes(random, alphabet, int(random.bounded(4))) + *some.pattern
                    + randomBytes(random, alphabet, int(random.bounded(4)));
            else
                chunk = randomBytes(random, alphabet, int(random.bounded(quint32(longestChunk + 1))));
            const int expected = firstMatchByHand(list, chunk);
            if (matcher.firstMatch(chunk) != expected)
                QFAIL(qPrintable(QStringLiteral("round %1, chunk %2: %3 instead of %4")
                                     .arg(round)
                                     .arg(QString::fromLatin1(chunk.toHex()))
                                     .arg(matcher.firstMatch(chunk))
                                     .arg(expected)));
        }
    }
}

void tst_ReplyRules::matcherEdges_data()
{
    using M = ReplyRule::Match;
    QTest::addColumn<QList<int>>("matches");
    QTest::addColumn<QList<QByteArray>>("patterns");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<int>("expected");
    QTest::newRow("no rules") << QList<int>{} << QList<QByteArray>{} << QByteArray("x") << -1;
    QTest::newRow("empty chunk") << QList<int>{int(M::Contains), int(M::Equals)} << QList<QByteArray>{"a", "a"}
                                 << QByteArray() << -1;
    QTest::newRow("earlier wins over longer") << QList<int>{int(M::Contains), int(M::Contains)}
                                              << QList<QByteArray>{"bc", "abcd"} << QByteArray("xabcdx") << 0;
    QTest::newRow("inner pattern found by suffix") << QList<int>{int(M::Contains), int(M::Contains)}
                                                   << QList<QByteArray>{"abcde", "cd"} << QByteArray("abcdx") << 1;
    QTest::newRow("same pattern twice: the first") << QList<int>{int(M::StartsWith), int(M::StartsWith)}
                                                   << QList<QByteArray>{"ab", "ab"} << QByteArray("abc") << 0;
    QTest::newRow("equals wants all of it")
        << QList<int>{int(M::Equals), int(M::Equals)} << QList<QByteArray>{"ab", "abc"} << QByteArray("abc") << 1;
    QTest::newRow("starts with, not inside")
        << QList<int>{int(M::StartsWith), int(M::Contains)} << QList<QByteArray>{"bc", "c"} << QByteArray("abc") << 1;
    QTest::newRow("kinds ordered together") << QList<int>{int(M::Contains), int(M::Equals), int(M::StartsWith)}
                                            << QList<QByteArray>{"zz", "abc", "a"} << QByteArray("abc") << 1;
}

void tst_ReplyRules::matcherEdges()
{
    QFETCH(QList<int>, matches);
    QFETCH(QList<QByteArray>, patterns);
    QFETCH(QByteArray, chunk);
    QFETCH(int, expected);
    QList<RuleMatcher::Rule> rules;
    for (int k = 0; k < matches.size(); ++k)
        rules.append({true, ReplyRule::Match(matches.at(k)), patterns.at(k)});
    QCOMPARE(RuleMatcher(rules).firstMatch(chunk), expected);
    QCOMPARE(firstMatchByHand(rules, chunk), expected);
}

// Inserting, switching, changing, moving and removing rules: the next
// chunk is matched against the rules as they are now.
void tst_ReplyRules::modelFollowsEdits()
{
    RulesModel model;
    QCOMPARE(model.matchingRow("PING"), -1);
    QVERIFY(model.insertRule(0, textRule(ReplyRule::Match::Contains, QStringLiteral("IN"), QStringLiteral("01"))));
    QVERIFY(model.insertRule(1, textRule(ReplyRule::Match::Equals, QStringLiteral("PING"), QStringLiteral("02"))));
    QCOMPARE(model.matchingRow("PING"), 0);
    QCOMPARE(model.reply(0), std::optional(QByteArray("\x01")));

    QVERIFY(model.setData(model.index(0, RulesModel::Enabled), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(model.index(0, RulesModel::Enabled).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    QCOMPARE(model.matchingRow("PING"), 1);
    QVERIFY(model.setData(model.index(0, RulesModel::Enabled), Qt::Checked, Qt::CheckStateRole));

    QVERIFY(model.moveRow({}, 1, {}, 0));
    QCOMPARE(model.rule(0).pattern, QStringLiteral("PING"));
    QCOMPARE(model.matchingRow("PING"), 0);
    QCOMPARE(model.matchingRow("xINx"), 1);

    ReplyRule changed = model.rule(0);
    changed.pattern = QStringLiteral("PONG");
    changed.replyHex = QStringLiteral("0G");
    model.setRule(0, changed);
    QCOMPARE(model.matchingRow("PING"), 1);
    QCOMPARE(model.matchingRow("PONG"), 0);
    QCOMPARE(model.reply(0), std::nullopt);
    QCOMPARE(model.index(0, RulesModel::Pattern).data().toString(), QStringLiteral("文本 PONG"));
    QCOMPARE(model.index(0, RulesModel::Match).data().toString(), QStringLiteral("等于"));

    QVERIFY(model.removeRow(1));
    QCOMPARE(model.matchingRow("xINx"), -1);
    QCOMPARE(model.rowCount(), 1);
}

void tst_ReplyRules::firedCountsAreNumbers()
{
    RulesModel model;
    QVERIFY(model.insertRule(0, textRule(ReplyRule::Match::Contains, QStringLiteral("A"), QStringLiteral("01"))));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    for (int k = 0; k < 1500; ++k)
        model.countFired(0);
    QCOMPARE(model.fired(0), 1500);
    const QVariant shown = model.index(0, RulesModel::Fired).data();
    QCOMPARE(shown.typeId(), int(QMetaType::LongLong));
    QCOMPARE(shown.toLongLong(), 1500);
    // Each firing changes the count's cell alone.
    QCOMPARE(changes.size(), 1500);
    QCOMPARE(changes.last().at(0).toModelIndex().column(), int(RulesModel::Fired));
    QCOMPARE(changes.last().at(1).toModelIndex().column(), int(RulesModel::Fired));
}

// The list holds MaxReplyRules at most: a rule more, or a file with more,
// is refused and says why; what was there stays.
void tst_ReplyRules::rulesBounded()
{
    const ReplyRule rule = textRule(ReplyRule::Match::Contains, QStringLiteral("A"), QStringLiteral("01"));
    RulesModel model;
    QVERIFY(model.setRules(QList<ReplyRule>(MaxReplyRules, rule)));
    QCOMPARE(model.rowCount(), MaxReplyRules);
    QVERIFY(!model.insertRule(0, rule));
    QVERIFY(!model.setRules(QList<ReplyRule>(MaxReplyRules + 1, rule)));
    QCOMPARE(model.rowCount(), MaxReplyRules);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("rules.json"));
    QString error;
    QVERIFY(WriteRules(path, QList<ReplyRule>(MaxReplyRules + 1, rule), &error));
    QVERIFY(!ReadRules(path, &error));
    QVERIFY2(error.contains(QStringLiteral("规则超过 %1 条").arg(MaxReplyRules)), qPrintable(error));
    QVERIFY(WriteRules(path, QList<ReplyRule>(MaxReplyRules, rule), &error));
    QCOMPARE(ReadRules(path, &error)->size(), MaxReplyRules);
}

void tst_ReplyRules::presetsCompiledWhenEdited()
{
    PresetsModel model;
    model.insertPreset(0, {QStringLiteral("登录"), QStringLiteral("4C 4F 47")});
    QCOMPARE(model.bytes(0), std::optional(QByteArray("LOG")));
    QCOMPARE(model.index(0, PresetsModel::Hex).data(PresetsModel::InvalidRole).toBool(), false);
    QVERIFY(model.setData(model.index(0, PresetsModel::Hex), QStringLiteral("4C4")));
    QCOMPARE(model.bytes(0), std::nullopt);
    QCOMPARE(model.index(0, PresetsModel::Hex).data(PresetsModel::InvalidRole).toBool(), true);
    QCOMPARE(model.index(0, PresetsModel::Hex).data(Qt::ToolTipRole).toString(), QStringLiteral("HEX串非法！"));
    QCOMPARE(model.index(0, PresetsModel::Name).data(PresetsModel::InvalidRole).toBool(), false);
    QVERIFY(model.setData(model.index(0, PresetsModel::Name), QStringLiteral("新名")));
    QCOMPARE(model.preset(0).name, QStringLiteral("新名"));
    QCOMPARE(model.preset(0).hex, QStringLiteral("4C4"));
}

void tst_ReplyRules::presetsMove()
{
    PresetsModel model;
    model.setPresets({{QStringLiteral("a"), QStringLiteral("01")},
                      {QStringLiteral("b"), QStringLiteral("02")},
                      {QStringLiteral("c"), QStringLiteral("03")}});
    QVERIFY(model.moveRow({}, 0, {}, 3));
    QCOMPARE(model.preset(2).name, QStringLiteral("a"));
    QCOMPARE(model.bytes(2), std::optional(QByteArray("\x01")));
    QVERIFY(model.moveRow({}, 2, {}, 1));
    QCOMPARE(model.preset(1).name, QStringLiteral("a"));
    QVERIFY(!model.moveRow({}, 1, {}, 1));
    QCOMPARE(model.presets().size(), 3);
}

QTEST_GUILESS_MAIN(tst_ReplyRules)
#include "tst_replyrules.moc"
