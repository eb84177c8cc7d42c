#include "PresetsModel.h"
#include "RuleMatcher.h"
#include "RulesModel.h"
#include "ToolsFiles.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// ASCII letters in lower case, every other byte as it is.
QByteArray foldedByHand(const QByteArray &bytes)
{
    QByteArray folded = bytes;
    for (char &byte : folded) {
        if (byte >= 'A' && byte <= 'Z')
            byte = char(byte - 'A' + 'a');
    }
    return folded;
}

// What a regular expression reads of bytes: one character a byte, those
// from 0x80 up out of the way of any case.
QString subjectByHand(const QByteArray &bytes)
{
    QString subject;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        subject.append(QChar(value < 0x80 ? char16_t(value) : char16_t(0xF700 + value)));
    }
    return subject;
}

// The rule that answers chunk, found the plain way: each rule in turn.
int firstMatchByHand(const QList<RuleMatcher::Rule> &rules, const QByteArray &chunk)
{
    for (int place = 0; place < rules.size(); ++place) {
        const RuleMatcher::Rule &rule = rules.at(place);
        if (!rule.enabled)
            continue;
        if (rule.match == ReplyRule::Match::Regex) {
            if (rule.regex.isValid() && !rule.regex.pattern().isEmpty()
                && rule.regex.match(subjectByHand(chunk)).hasMatch())
                return place;
            continue;
        }
        if (!rule.pattern || rule.pattern->isEmpty())
            continue;
        const QByteArray pattern = rule.caseInsensitive ? foldedByHand(*rule.pattern) : *rule.pattern;
        const QByteArray subject = rule.caseInsensitive ? foldedByHand(chunk) : chunk;
        bool matches = false;
        switch (rule.match) {
        case ReplyRule::Match::Contains:
            matches = std::search(subject.begin(), subject.end(), pattern.begin(), pattern.end()) != subject.end();
            break;
        case ReplyRule::Match::StartsWith:
            matches = subject.size() >= pattern.size() && std::equal(pattern.begin(), pattern.end(), subject.begin());
            break;
        case ReplyRule::Match::Equals:
            matches = subject.size() == pattern.size() && std::equal(pattern.begin(), pattern.end(), subject.begin());
            break;
        case ReplyRule::Match::Regex:
            break;
        }
        if (matches)
            return place;
    }
    return -1;
}

// A regular expression over bytes of the alphabet: its bytes (escaped),
// some repeated, any byte, a class of two, anchored at either end or not.
QRegularExpression randomRegex(QRandomGenerator &random, const QByteArray &alphabet, int length, bool folded)
{
    const auto someByte = [&] {
        return QRegularExpression::escape(
            subjectByHand(QByteArray(1, alphabet.at(int(random.bounded(quint32(alphabet.size())))))));
    };
    QString pattern;
    if (random.bounded(4) == 0)
        pattern += QLatin1Char('^');
    for (int k = 0; k < length; ++k) {
        switch (random.bounded(6)) {
        case 0:
            pattern += QLatin1Char('.');
            break;
        case 1:
            pattern += QStringLiteral("(?:%1)+").arg(someByte());
            break;
        case 2:
            pattern += QStringLiteral("[%1%2]").arg(someByte(), someByte());
            break;
        default:
            pattern += someByte();
            break;
        }
    }
    if (random.bounded(4) == 0)
        pattern += QLatin1Char('$');
    return QRegularExpression(pattern,
                              folded ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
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
    void regexCapturesAndCase();
    void newFieldsInFiles();
    void modelFollowsEdits();
    void firedCountsAreNumbers();
    void firingCountedOnItsRule();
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
    QTest::addColumn<bool>("folding");
    QTest::addColumn<bool>("regexes");
    // Few letters make patterns overlap, nest and share prefixes and
    // suffixes: what the failure links are for.
    QTest::newRow("two letters, few rules") << QByteArray("ab") << 5 << 1 << 4 << 12 << false << false;
    QTest::newRow("two letters, many rules") << QByteArray("ab") << 300 << 1 << 6 << 40 << false << false;
    QTest::newRow("three letters") << QByteArray("abc") << 60 << 1 << 5 << 30 << false << false;
    QTest::newRow("four bytes with zero") << QByteArray("\0\1\2\xff", 4) << 100 << 1 << 5 << 50 << false << false;
    QTest::newRow("every byte, long chunks") << allBytes() << 2000 << 1 << 3 << 2000 << false << false;
    QTest::newRow("every byte, long patterns") << allBytes() << 500 << 1 << 40 << 300 << false << false;
    // Long starts shared with the chunk: walking down from each place where
    // a pattern may start costs too much, and the failure links take over.
    QTest::newRow("two letters, long patterns and chunks")
        << QByteArray("ab") << 40 << 1 << 30 << 1500 << false << false;
    // Every pattern four bytes or more: the window moves by its last bytes.
    QTest::newRow("window, few rules") << allBytes() << 3 << 4 << 9 << 400 << false << false;
    QTest::newRow("window, many rules") << allBytes() << 3000 << 5 << 12 << 600 << false << false;
    QTest::newRow("window, three letters") << QByteArray("abc") << 30 << 4 << 8 << 200 << false << false;
    QTest::newRow("window, two letters, crowded") << QByteArray("ab") << 200 << 4 << 20 << 800 << false << false;
    // Some rules match ASCII letters of either case, some are regular
    // expressions tried in their turn among the others.
    QTest::newRow("both cases, folded") << QByteArray("aAbB") << 60 << 1 << 5 << 30 << true << false;
    QTest::newRow("both cases, folded, window") << QByteArray("aAbBc") << 200 << 4 << 9 << 300 << true << false;
    QTest::newRow("regexes among literals") << QByteArray("ab") << 40 << 1 << 4 << 20 << false << true;
    QTest::newRow("regexes, both cases") << QByteArray("aAbB") << 40 << 1 << 4 << 20 << true << true;
    QTest::newRow("every byte, regexes and folding") << allBytes() << 300 << 1 << 3 << 300 << true << true;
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
    QFETCH(bool, folding);
    QFETCH(bool, regexes);
    QRandomGenerator random(quint32(qHash(QTest::currentDataTag())));
    int regexWins = 0;
    int foldedWins = 0; // a case-insensitive rule whose exact bytes the chunk does not hold
    for (int round = 0; round < 20; ++round) {
        QList<RuleMatcher::Rule> list;
        for (int k = 0; k < rules; ++k) {
            RuleMatcher::Rule rule;
            rule.enabled = random.bounded(8) != 0;
            rule.match = ReplyRule::Match(random.bounded(regexes ? 4 : 3));
            rule.caseInsensitive = folding && random.bounded(2) == 0;
            const int length = shortestPattern + int(random.bounded(quint32(longestPattern - shortestPattern + 1)));
            if (rule.match == ReplyRule::Match::Regex)
                rule.regex = randomRegex(random, alphabet, length, rule.caseInsensitive);
            else if (random.bounded(20) != 0)
                rule.pattern = randomBytes(random, alphabet, length);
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
            if (expected >= 0) {
                const RuleMatcher::Rule &winner = list.at(expected);
                regexWins += winner.match == ReplyRule::Match::Regex;
                foldedWins += winner.caseInsensitive && winner.match != ReplyRule::Match::Regex
                    && !chunk.contains(*winner.pattern);
            }
        }
    }
    // The rows that have them see such rules win, so the kinds meet.
    QCOMPARE(regexWins > 0, regexes);
    QCOMPARE(foldedWins > 0, folding);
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
        rules.append({true, ReplyRule::Match(matches.at(k)), patterns.at(k), false, {}});
    QCOMPARE(RuleMatcher(rules).firstMatch(chunk), expected);
    QCOMPARE(firstMatchByHand(rules, chunk), expected);
}

// A regular expression's groups go into a text reply; a text pattern may
// match either case; a bad expression is told and never matches.
void tst_ReplyRules::regexCapturesAndCase()
{
    RulesModel model;
    ReplyRule regex =
        textRule(ReplyRule::Match::Regex, QStringLiteral(R"(ID=(\d+);(\w+))"), QStringLiteral(R"(OK \2 \1\\ \3.)"));
    regex.replyIsText = true;
    regex.ending = SendEnding::CrLf;
    ReplyRule folded = textRule(ReplyRule::Match::StartsWith, QStringLiteral("ping"), QStringLiteral("01"));
    folded.caseInsensitive = true;
    ReplyRule chinese = textRule(ReplyRule::Match::Regex, QStringLiteral("温度=(\\d+)度"), QStringLiteral("T\\1"));
    chinese.replyIsText = true;
    QVERIFY(model.setRules({regex, folded, chinese}));

    QList<QByteArray> captures;
    QCOMPARE(model.matchingRow("xxID=42;abc!", &captures), 0);
    QCOMPARE(captures, (QList<QByteArray>{"ID=42;abc", "42", "abc"}));
    QCOMPARE(model.replyTo(0, captures), std::optional(QByteArray("OK abc 42\\ .\r\n")));
    QCOMPARE(model.matchingRow("PiNG now", &captures), 1);
    QVERIFY(captures.isEmpty());
    QCOMPARE(model.replyTo(1, captures), std::optional(QByteArray("\x01")));
    QCOMPARE(model.matchingRow("xping"), -1);
    // Text as the fields send it: the pattern's Chinese is its GBK bytes.
    const QByteArray gbk = "\xce\xc2\xb6\xc8=37\xb6\xc8";
    QCOMPARE(model.matchingRow(gbk, &captures), 2);
    QCOMPARE(model.replyTo(2, captures), std::optional(QByteArray("T37")));
    QCOMPARE(model.index(1, RulesModel::Pattern).data().toString(), QStringLiteral("文本 ping（不区分大小写）"));
    QCOMPARE(model.index(0, RulesModel::Match).data().toString(), QStringLiteral("正则"));

    // Case-insensitive only where asked: the regex is not.
    QCOMPARE(model.matchingRow("id=42;abc"), -1);
    regex.caseInsensitive = true;
    model.setRule(0, regex);
    QCOMPARE(model.matchingRow("id=42;abc"), 0);

    ReplyRule bad = textRule(ReplyRule::Match::Regex, QStringLiteral("a(b"), QStringLiteral("01"));
    QCOMPARE(RegexProblem(bad), QStringLiteral("正则表达式有误（第 4 个字符）：missing closing parenthesis"));
    QVERIFY(RegexProblem(regex).isEmpty());
    QVERIFY(model.insertRule(0, bad));
    QCOMPARE(model.matchingRow("a(b"), -1);
    QCOMPARE(model.matchingRow("PING"), 2);
    // An empty expression (from a file) matches nothing, as an empty text does.
    QVERIFY(model.insertRule(0, textRule(ReplyRule::Match::Regex, QString(), QStringLiteral("01"))));
    QCOMPARE(model.matchingRow("x"), -1);
}

// The new fields go into rules.json and come back; a file written before
// they existed reads as before, its rules without them.
void tst_ReplyRules::newFieldsInFiles()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("rules.json"));
    ReplyRule rule = textRule(ReplyRule::Match::Regex, QStringLiteral("(A+)"), QStringLiteral("got \\1"));
    rule.caseInsensitive = true;
    rule.replyIsText = true;
    rule.delayMs = 2500;
    QString error;
    QVERIFY(WriteRules(path, {rule}, &error));
    const auto back = ReadRules(path, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->size(), 1);
    QCOMPARE(back->at(0).match, ReplyRule::Match::Regex);
    QCOMPARE(back->at(0).caseInsensitive, true);
    QCOMPARE(back->at(0).replyIsText, true);
    QCOMPARE(back->at(0).delayMs, 2500);
    QCOMPARE(back->at(0).pattern, rule.pattern);
    QCOMPARE(back->at(0).replyHex, rule.replyHex);

    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write(
        R"({"rules":[{"enabled":true,"match":"startsWith","patternIsHex":false,"pattern":"AT","reply":"4F4B","ending":"crlf"}]})");
    old.close();
    const auto oldRules = ReadRules(path, &error);
    QVERIFY2(oldRules, qPrintable(error));
    QCOMPARE(oldRules->size(), 1);
    const ReplyRule &read = oldRules->at(0);
    QCOMPARE(read.match, ReplyRule::Match::StartsWith);
    QCOMPARE(read.pattern, QStringLiteral("AT"));
    QCOMPARE(read.replyHex, QStringLiteral("4F4B"));
    QCOMPARE(read.caseInsensitive, false);
    QCOMPARE(read.replyIsText, false);
    QCOMPARE(read.delayMs, 0);
    QCOMPARE(ReplyBytes(read), std::optional(QByteArray("OK\r\n")));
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

// A delayed reply counts its firing on the rule that fired, wherever that
// rule is by then: moved, with others added before it, or gone.
void tst_ReplyRules::firingCountedOnItsRule()
{
    RulesModel model;
    QVERIFY(model.insertRule(0, textRule(ReplyRule::Match::Contains, QStringLiteral("A"), QStringLiteral("01"))));
    QVERIFY(model.insertRule(1, textRule(ReplyRule::Match::Contains, QStringLiteral("B"), QStringLiteral("02"))));
    const quint64 first = model.ruleId(0);
    QVERIFY(first != model.ruleId(1));

    QVERIFY(model.moveRow({}, 0, {}, 2));
    model.countFiredOf(first, 0);
    QCOMPARE(model.fired(0), 0);
    QCOMPARE(model.fired(1), 1);

    QVERIFY(model.insertRule(0, textRule(ReplyRule::Match::Contains, QStringLiteral("C"), QStringLiteral("03"))));
    model.setRule(2, textRule(ReplyRule::Match::Contains, QStringLiteral("AA"), QStringLiteral("01")));
    model.countFiredOf(first, 1);
    QCOMPARE(model.fired(2), 2);

    QVERIFY(model.removeRow(2));
    model.countFiredOf(first, 2);
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(model.fired(row), 0);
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
