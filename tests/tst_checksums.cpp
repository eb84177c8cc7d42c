/*
 * Checks checksum functions, the endings built on them, hex parsing, a repeat schedule, reply
 * rules and a rate limiter by plain calls, with no socket or window. Times are passed in as
 * numbers of milliseconds, so no test has to wait. A slot whose name ends in _data fills a table,
 * and the slot it is named after then runs once for each row, reading the columns with QFETCH.
 * Each test builds its own objects, so none depends on another having run first.
 */
#include "Checksums.h"
#include "HexEntry.h"
#include "RepeatSchedule.h"
#include "ReplyRate.h"
#include "ReplyRule.h"
#include "SendEnding.h"

#include <QTest>

class tst_Checksums final : public QObject
{
    Q_OBJECT

private slots:
    void checkValues();
    void endings_data();
    void endings();
    void hexEntry_data();
    void hexEntry();
    void scheduleCatchesUpOnce();
    void rules_data();
    void rules();
    void replyRate();
    void replyRateOverall();
};

// The published check values, over the nine digits "123456789".
void tst_Checksums::checkValues()
{
    const QByteArray digits("123456789");
    // The codes 0x31 to 0x39 add up to 0x1DD; only the low byte is kept.
    QCOMPARE(Sum8(digits), quint8(0xDD));
    // 1 to 9 xor to 1, and the high digit 3, taken nine times, stays 3.
    QCOMPARE(Xor8(digits), quint8(0x31));
    QCOMPARE(Crc16Modbus(digits), quint16(0x4B37));
    QCOMPARE(Crc32(digits), quint32(0xCBF43926));
    // With no bytes the CRC-16 is still its start value. CRC-32 also inverts its result, which
    // turns its all-ones start into 0.
    QCOMPARE(Crc16Modbus(QByteArray()), quint16(0xFFFF));
    QCOMPARE(Crc32(QByteArray()), quint32(0));
}

void tst_Checksums::endings_data()
{
    QTest::addColumn<SendEnding>("ending");
    QTest::addColumn<QByteArray>("appended");
    QTest::newRow("none") << SendEnding::None << QByteArray();
    QTest::newRow("cr") << SendEnding::Cr << QByteArray("\r");
    QTest::newRow("lf") << SendEnding::Lf << QByteArray("\n");
    QTest::newRow("cr lf") << SendEnding::CrLf << QByteArray("\r\n");
    QTest::newRow("sum8") << SendEnding::Sum8 << QByteArray("\xDD");
    QTest::newRow("xor") << SendEnding::Xor8 << QByteArray("\x31");
    // The value is 0x4B37, so 0x37 leads; the CRC-32 in the next row is sent the other way round.
    QTest::newRow("crc16/modbus, low byte first") << SendEnding::Crc16Modbus << QByteArray("\x37\x4B");
    QTest::newRow("crc32, high byte first") << SendEnding::Crc32 << QByteArray("\xCB\xF4\x39\x26");
}

void tst_Checksums::endings()
{
    QFETCH(SendEnding, ending);
    QFETCH(QByteArray, appended);
    // Only the bytes to append come back, not the data with them.
    QCOMPARE(EndingBytes(ending, QByteArray("123456789")), appended);
    // The key must lead back to the same ending, so no two endings in the table may share one.
    QCOMPARE(EndingOfKey(EndingKey(ending)), ending);
    QVERIFY(!EndingTitle(ending).isEmpty());
}

void tst_Checksums::hexEntry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    // An empty entry is valid and gives no bytes, which is not the same as an entry that fails to
    // parse.
    QTest::newRow("empty") << QString() << true << QByteArray();
    QTest::newRow("pairs") << QStringLiteral("4b37") << true << QByteArray("\x4B\x37");
    QTest::newRow("blanks between bytes") << QStringLiteral(" 4B 37 ") << true << QByteArray("\x4B\x37");
    QTest::newRow("odd digit") << QStringLiteral("4B3") << false << QByteArray();
    QTest::newRow("blank inside a byte") << QStringLiteral("4 B") << false << QByteArray();
    QTest::newRow("not hex") << QStringLiteral("4G") << false << QByteArray();
    // These are digits to Unicode, but only ASCII ones may count as hex.
    QTest::newRow("full-width digit") << QStringLiteral("４１") << false << QByteArray();
}

void tst_Checksums::hexEntry()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    const auto parsed = BytesOfHexEntry(text);
    QCOMPARE(parsed.has_value(), valid);
    // An entry that failed holds no value to dereference, so its bytes column is not looked at.
    if (valid)
        QCOMPARE(*parsed, bytes);
}

void tst_Checksums::scheduleCatchesUpOnce()
{
    RepeatSchedule schedule(1000, 10);
    QCOMPARE(schedule.nextDue(), 1000);
    // Sent 1 ms late, yet the next is due at 1010 and not 1011: ticks are counted from the start,
    // so lateness does not add up.
    schedule.sent(1001);
    QCOMPARE(schedule.nextDue(), 1010);
    // Woken 3 ms late: the next is still due on its own tick.
    schedule.sent(1013);
    QCOMPARE(schedule.nextDue(), 1020);
    // 35 ms late: one send now, then the first tick after it, no burst.
    schedule.sent(1055);
    QCOMPARE(schedule.nextDue(), 1060);
}

void tst_Checksums::rules_data()
{
    QTest::addColumn<int>("match");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("matches");
    const int contains = int(ReplyRule::Match::Contains);
    const int starts = int(ReplyRule::Match::StartsWith);
    const int equals = int(ReplyRule::Match::Equals);
    QTest::newRow("contains text") << contains << false << QStringLiteral("GPS") << QByteArray("$GPSx") << true;
    QTest::newRow("does not contain") << contains << false << QStringLiteral("GPS") << QByteArray("GSM") << false;
    QTest::newRow("starts with hex") << starts << true << QStringLiteral("AA 55") << QByteArray("\xAA\x55\x01") << true;
    // The pattern is there at offset 1, so Contains would match where StartsWith must not.
    QTest::newRow("hex later") << starts << true << QStringLiteral("AA55") << QByteArray("\x01\xAA\x55") << false;
    QTest::newRow("equals") << equals << false << QStringLiteral("PING") << QByteArray("PING") << true;
    QTest::newRow("equals, longer") << equals << false << QStringLiteral("PING") << QByteArray("PING\r\n") << false;
    // Half a byte is no pattern. Read as 0x0A it would match this chunk.
    QTest::newRow("bad hex never matches") << contains << true << QStringLiteral("A") << QByteArray("\x0A") << false;
    // Every chunk contains the empty string, so without a rule of its own an empty pattern would
    // answer everything.
    QTest::newRow("empty never matches") << contains << false << QString() << QByteArray("x") << false;
}

void tst_Checksums::rules()
{
    QFETCH(int, match);
    QFETCH(bool, hex);
    QFETCH(QString, pattern);
    QFETCH(QByteArray, chunk);
    QFETCH(bool, matches);
    ReplyRule rule;
    rule.match = ReplyRule::Match(match);
    rule.hexPattern = hex;
    rule.pattern = pattern;
    QCOMPARE(Matches(rule, chunk), matches);
}

void tst_Checksums::replyRate()
{
    ReplyRate rate(3);
    for (int k = 0; k < 3; ++k)
        QVERIFY(rate.take(1, 5000));
    // Only 500 ms after the first of the three, so the peer's allowance is still used up.
    QVERIFY(!rate.take(1, 5500));
    // Another peer has a second of its own.
    QVERIFY(rate.take(2, 5500));
    // Exactly 1000 ms after the first reply, a new second has begun.
    QVERIFY(rate.take(1, 6000));
}

void tst_Checksums::replyRateOverall()
{
    // Two a second to each peer, five to all of them together.
    ReplyRate rate(2, 5);
    for (quint64 peer = 1; peer <= 5; ++peer)
        QCOMPARE(rate.admit(peer, 1000), ReplyRate::Verdict::Allowed);
    QCOMPARE(rate.admit(6, 1100), ReplyRate::Verdict::OverallLimit);
    // Peer 1 has had one of its two, so only the shared limit of five can hold it back.
    QCOMPARE(rate.admit(1, 1200), ReplyRate::Verdict::OverallLimit);
    // The next second: each peer has its own again, and a peer's second
    // runs from its own first reply.
    QCOMPARE(rate.admit(6, 2000), ReplyRate::Verdict::Allowed);
    QCOMPARE(rate.admit(6, 2001), ReplyRate::Verdict::Allowed);
    // The third for peer 6 since 2000, while the overall count stands at two.
    QCOMPARE(rate.admit(6, 2002), ReplyRate::Verdict::PeerLimit);
    QCOMPARE(rate.admit(1, 2003), ReplyRate::Verdict::Allowed);
    // Held back by either limit, a reply is never counted.
    QCOMPARE(rate.admit(2, 2004), ReplyRate::Verdict::Allowed);
    // The fifth counted since 2000. Had the refusal at 2002 been counted, this would be the sixth
    // and held back.
    QCOMPARE(rate.admit(3, 2005), ReplyRate::Verdict::Allowed);
    QCOMPARE(rate.admit(4, 2006), ReplyRate::Verdict::OverallLimit);
    QCOMPARE(rate.admit(4, 3000), ReplyRate::Verdict::Allowed);
}

// Nothing here needs a GUI application. The .moc include has to follow because the Q_OBJECT class
// is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_Checksums)
#include "tst_checksums.moc"
