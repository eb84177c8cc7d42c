/*
 * Checks the conversions between bytes and hex digits, from the strict pair-by-pair form to text
 * typed with blanks or pasted from a log, and the conversion between QString and ANSI bytes. The
 * parsers give either the bytes or an error with the offending characters and their place in the
 * input, so good and bad input have separate tests. A _data slot fills the rows and the slot of
 * the same name runs once for each. Rows with Chinese text expect 中 to be the bytes D6 D0, as in
 * GBK.
 */
#include "AnsiText.h"
#include "HexCodec.h"
#include "HexWithBlanks.h"

#include <QTest>

// The class keeps no state, so the tests do not depend on their order. Qt Test pairs a test with
// its rows by name: rename a slot and its _data slot together, or the QFETCH calls find no data.
class tst_HexCodec final : public QObject
{
    Q_OBJECT

private slots:
    void hexOfBytes_data();
    void hexOfBytes();
    void bytesOfHex_data();
    void bytesOfHex();
    void badPair_data();
    void badPair();
    void everyByteRoundTrips_data();
    void everyByteRoundTrips();
    void noLengthCap();
    void hexWithBlanks_data();
    void hexWithBlanks();
    void badHexWithBlanks_data();
    void badHexWithBlanks();
    void pastedHex_data();
    void pastedHex();
    void badPastedHex_data();
    void badPastedHex();
    void ansiText();
};

// The expected form is two upper-case digits a byte, high half first, with nothing between bytes:
// 0D 0A becomes "0D0A".
void tst_HexCodec::hexOfBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hex");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("text") << QByteArray("AB") << QByteArray("4142");
    QTest::newRow("cr lf") << QByteArray("\r\n") << QByteArray("0D0A");
    // Built by count, since a literal "\0" would be read as an empty C string.
    QTest::newRow("zero byte") << QByteArray(1, '\0') << QByteArray("00");
    // Bytes from 80 up are negative where char is signed; they must still give two digits, not a
    // sign-extended value.
    QTest::newRow("around 0x80") << QByteArray("\x7f\x80\xff") << QByteArray("7F80FF");
    QTest::newRow("double-byte") << AnsiOfText(QStringLiteral("中")) << QByteArray("D6D0");
}

void tst_HexCodec::hexOfBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hex);
    QCOMPARE(HexOfBytes(bytes), hex);
}

void tst_HexCodec::bytesOfHex_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one digit") << QByteArray("4") << QByteArray();
    QTest::newRow("two pairs") << QByteArray("4142") << QByteArray("AB");
    // A last digit without a partner is dropped, not reported: "414" gives 41 and the final 4 is
    // ignored. The next row shows that it is not even checked for being a digit.
    QTest::newRow("odd length") << QByteArray("414") << QByteArray("A");
    QTest::newRow("odd last byte not examined") << QByteArray("41G") << QByteArray("A");
    QTest::newRow("lower and mixed case") << QByteArray("6a6B") << QByteArray("jk");
    QTest::newRow("zero pair") << QByteArray("00") << QByteArray(1, '\0');
    // The length is given because the array would otherwise end at the zero byte, as "A".
    QTest::newRow("zero inside") << QByteArray("410042") << QByteArray("A\0B", 3);
    QTest::newRow("double-byte") << QByteArray("D6D0") << AnsiOfText(QStringLiteral("中"));
}

void tst_HexCodec::bytesOfHex()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, bytes);
    const auto converted = BytesOfHex(hex);
    // QVERIFY leaves the test when it fails, so the dereference below is reached only with a
    // value.
    QVERIFY(converted);
    QCOMPARE(*converted, bytes);
}

// The error names the first bad pair and the index of its first byte. Pairs are counted from the
// start of the input, so the index is even: "41424Z43" is read as 41, 42, 4Z and fails at 4.
void tst_HexCodec::badPair_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("pair");
    QTest::addColumn<int>("position");

    QTest::newRow("bad second digit") << QByteArray("4G") << QByteArray("4G") << 0;
    QTest::newRow("bad first digit") << QByteArray("G4") << QByteArray("G4") << 0;
    // Blanks are not skipped in this form: after 41 the next pair is the blank and the 4.
    QTest::newRow("blank") << QByteArray("41 42") << QByteArray(" 4") << 2;
    QTest::newRow("0x prefix") << QByteArray("0x41") << QByteArray("0x") << 0;
    QTest::newRow("first bad pair") << QByteArray("4G4H") << QByteArray("4G") << 0;
    QTest::newRow("after good pairs") << QByteArray("41424Z43") << QByteArray("4Z") << 4;
    // Number parsers often take a sign; a pair must be two digits.
    QTest::newRow("sign") << QByteArray("+1") << QByteArray("+1") << 0;
    QTest::newRow("zero byte") << QByteArray("4\0", 2) << QByteArray("4\0", 2) << 0;
    QTest::newRow("double-byte") << AnsiOfText(QStringLiteral("41中")) << QByteArray("\xd6\xd0") << 2;
    // The input is the bytes 34 D6 D0, so the first pair takes only half of the Chinese character,
    // and the pair in the error is bytes, not readable text.
    QTest::newRow("double-byte across a pair") << AnsiOfText(QStringLiteral("4中")) << QByteArray("4\xd6") << 0;
}

void tst_HexCodec::badPair()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, pair);
    QFETCH(int, position);
    const auto converted = BytesOfHex(hex);
    QVERIFY(!converted);
    QCOMPARE(converted.error().pair, pair);
    // QCOMPARE wants both sides of one type, and the column holds an int.
    QCOMPARE(converted.error().position, qsizetype(position));
}

void tst_HexCodec::everyByteRoundTrips_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hex");

    // Sixteen rows of sixteen: every byte value, its hex written out.
    const auto sixteenBytesFrom = [](int first) {
        QByteArray bytes;
        // The counter is an int so that the last row can end: it runs from F0 up to the bound 100,
        // which a byte could not hold.
        for (int value = first; value < first + 16; ++value)
            bytes.append(static_cast<char>(value));
        return bytes;
    };
    // The hex is spelled out rather than computed, so the same mistake in both directions cannot
    // cancel itself out.
    QTest::newRow("00 to 0F") << sixteenBytesFrom(0x00) << QByteArray("000102030405060708090A0B0C0D0E0F");
    QTest::newRow("10 to 1F") << sixteenBytesFrom(0x10) << QByteArray("101112131415161718191A1B1C1D1E1F");
    QTest::newRow("20 to 2F") << sixteenBytesFrom(0x20) << QByteArray("202122232425262728292A2B2C2D2E2F");
    QTest::newRow("30 to 3F") << sixteenBytesFrom(0x30) << QByteArray("303132333435363738393A3B3C3D3E3F");
    QTest::newRow("40 to 4F") << sixteenBytesFrom(0x40) << QByteArray("404142434445464748494A4B4C4D4E4F");
    QTest::newRow("50 to 5F") << sixteenBytesFrom(0x50) << QByteArray("505152535455565758595A5B5C5D5E5F");
    QTest::newRow("60 to 6F") << sixteenBytesFrom(0x60) << QByteArray("606162636465666768696A6B6C6D6E6F");
    QTest::newRow("70 to 7F") << sixteenBytesFrom(0x70) << QByteArray("707172737475767778797A7B7C7D7E7F");
    QTest::newRow("80 to 8F") << sixteenBytesFrom(0x80) << QByteArray("808182838485868788898A8B8C8D8E8F");
    QTest::newRow("90 to 9F") << sixteenBytesFrom(0x90) << QByteArray("909192939495969798999A9B9C9D9E9F");
    QTest::newRow("A0 to AF") << sixteenBytesFrom(0xA0) << QByteArray("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    QTest::newRow("B0 to BF") << sixteenBytesFrom(0xB0) << QByteArray("B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF");
    QTest::newRow("C0 to CF") << sixteenBytesFrom(0xC0) << QByteArray("C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF");
    QTest::newRow("D0 to DF") << sixteenBytesFrom(0xD0) << QByteArray("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
    QTest::newRow("E0 to EF") << sixteenBytesFrom(0xE0) << QByteArray("E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF");
    QTest::newRow("F0 to FF") << sixteenBytesFrom(0xF0) << QByteArray("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
}

void tst_HexCodec::everyByteRoundTrips()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hex);
    QCOMPARE(HexOfBytes(bytes), hex);
    QCOMPARE(*BytesOfHex(hex), bytes);
    // Lower-case digits are accepted too, though HexOfBytes makes upper case.
    QCOMPARE(*BytesOfHex(hex.toLower()), bytes);
}

void tst_HexCodec::noLengthCap()
{
    QByteArray bytes(100000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    // As 7 and 256 share no factor, the content runs through all 256 byte values before it
    // repeats.
    QCOMPARE(*BytesOfHex(HexOfBytes(bytes)), bytes);
    // 4098 digits must give 2049 bytes, with nothing cut off.
    QCOMPARE(BytesOfHex(QByteArray(2 * 2049, 'F'))->size(), 2049);
    QCOMPARE(BytesOfHex(QByteArray(2 * 2050, 'F'))->size(), 2050);
}

// Blanks may stand between bytes or be absent, and text without any digits is no error but zero
// bytes.
void tst_HexCodec::hexWithBlanks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("blanks only") << QStringLiteral("  \t ") << QByteArray();
    QTest::newRow("pairs") << QStringLiteral("4b37") << QByteArray("\x4B\x37");
    QTest::newRow("blanks between bytes") << QStringLiteral(" 4B 37 ") << QByteArray("\x4B\x37");
    QTest::newRow("tab and line break") << QStringLiteral("0D\t0A\n43") << QByteArray("\r\nC");
    QTest::newRow("ideographic space") << QStringLiteral("41\u300042") << QByteArray("AB");
    QTest::newRow("zero byte") << QStringLiteral("00 62") << QByteArray("\0b", 2);
    QTest::newRow("as the HEX log copies") << QStringLiteral("41 42 0D 0A") << QByteArray("AB\r\n");
}

void tst_HexCodec::hexWithBlanks()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const auto converted = BytesOfHexWithBlanks(text);
    QVERIFY(converted);
    QCOMPARE(*converted, bytes);
}

// LoneDigit is a hex digit with no partner before a blank or the end; NotHex is anything holding a
// character that is no hex digit. Positions count the blanks: in "61 6G" the bad pair starts at 3.
void tst_HexCodec::badHexWithBlanks_data()
{
    using Fault = BadHexEntry::Fault;
    QTest::addColumn<QString>("text");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("characters");
    QTest::addColumn<int>("position");

    QTest::newRow("odd digit") << QStringLiteral("4B3") << Fault::LoneDigit << QStringLiteral("3") << 2;
    // A blank ends a byte: the two digits are not joined to 4B, and the 4 is reported.
    QTest::newRow("blank inside a byte") << QStringLiteral("4 B") << Fault::LoneDigit << QStringLiteral("4") << 0;
    QTest::newRow("odd after blanks") << QStringLiteral("61 6") << Fault::LoneDigit << QStringLiteral("6") << 3;
    QTest::newRow("not hex") << QStringLiteral("4G") << Fault::NotHex << QStringLiteral("4G") << 0;
    QTest::newRow("bad pair after blanks") << QStringLiteral("61 6G") << Fault::NotHex << QStringLiteral("6G") << 3;
    QTest::newRow("bad first digit") << QStringLiteral("G4") << Fault::NotHex << QStringLiteral("G4") << 0;
    // A single character that is no digit is NotHex, not LoneDigit, and is reported without a
    // partner.
    QTest::newRow("lone non-digit") << QStringLiteral("61 G") << Fault::NotHex << QStringLiteral("G") << 3;
    QTest::newRow("first fault only") << QStringLiteral("4G 6") << Fault::NotHex << QStringLiteral("4G") << 0;
    QTest::newRow("0x prefix") << QStringLiteral("0x41") << Fault::NotHex << QStringLiteral("0x") << 0;
    // Unicode counts full-width digits as digits; here they are refused.
    QTest::newRow("full-width digit") << QStringLiteral("４１") << Fault::NotHex << QStringLiteral("４１") << 0;
    QTest::newRow("Chinese") << QStringLiteral("中中") << Fault::NotHex << QStringLiteral("中中") << 0;
}

void tst_HexCodec::badHexWithBlanks()
{
    QFETCH(QString, text);
    QFETCH(BadHexEntry::Fault, fault);
    QFETCH(QString, characters);
    QFETCH(int, position);
    const auto converted = BytesOfHexWithBlanks(text);
    QVERIFY(!converted);
    QCOMPARE(converted.error().fault, fault);
    QCOMPARE(converted.error().characters, characters);
    QCOMPARE(converted.error().position, qsizetype(position));
}

// Pasted text may also hold commas, 0x before a run of digits, and labels at the start of a line:
// a direction mark, a time and a source address, in that order when all are there. Labels are
// skipped, though their digits could pass for bytes.
void tst_HexCodec::pastedHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QStringLiteral("4142") << QByteArray("AB");
    QTest::newRow("blanks") << QStringLiteral("41 42 0D 0A") << QByteArray("AB\r\n");
    QTest::newRow("commas") << QStringLiteral("41,42, 43 ,") << QByteArray("ABC");
    // One prefix serves a whole run: 0x4344 is the two bytes 43 and 44.
    QTest::newRow("0x prefixes") << QStringLiteral("0x41, 0X42,0x4344") << QByteArray("ABCD");
    QTest::newRow("line breaks") << QStringLiteral("41 42\r\n43\n\n44\n") << QByteArray("ABCD");
    QTest::newRow("zero byte 0x00") << QStringLiteral("0x00 0x0a") << QByteArray("\0\n", 2);
    // The third line has no label, just the indent of a continued entry, and its byte joins the
    // others.
    QTest::newRow("direction marks") << QStringLiteral("收 41 42\n发 4344\n  45") << QByteArray("ABCDE");
    QTest::newRow("time") << QStringLiteral("12:34:56.789 41 42\n             43") << QByteArray("ABC");
    QTest::newRow("source") << QStringLiteral("127.0.0.1:50312 4142\n[::1]:5000      43") << QByteArray("ABC");
    QTest::newRow("every label") << QStringLiteral("收 12:34:56.789 127.0.0.1:5000 41 42\n"
                                                   "                               43\n"
                                                   "发 12:34:57.001 [fe80::1%eth0]:80 0D 0A")
                                 << QByteArray("ABC\r\n");
    QTest::newRow("empty") << QString() << QByteArray();
}

void tst_HexCodec::pastedHex()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const auto converted = BytesOfPastedHex(text);
    QVERIFY(converted);
    QCOMPARE(*converted, bytes);
}

void tst_HexCodec::badPastedHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("characters");
    QTest::addColumn<int>("position");

    QTest::newRow("odd digits") << QStringLiteral("41 4") << QStringLiteral("4") << 3;
    QTest::newRow("0x without digits") << QStringLiteral("0x") << QStringLiteral("0x") << 0;
    // A prefix is accepted only where a run begins; after 41 it is a bad pair at 2.
    QTest::newRow("0x inside a byte") << QStringLiteral("410x42") << QStringLiteral("0x") << 2;
    QTest::newRow("semicolons") << QStringLiteral("41;42") << QStringLiteral(";4") << 2;
    QTest::newRow("text") << QStringLiteral("hello") << QStringLiteral("he") << 0;
    QTest::newRow("mark inside a line") << QStringLiteral("41 收 42") << QStringLiteral("收") << 3;
    // Past the first byte a time is no label: 12 is read as a byte and the colon at 5 starts the
    // bad pair.
    QTest::newRow("label not at the start") << QStringLiteral("41 12:34:56.789") << QStringLiteral(":3") << 5;
    QTest::newRow("mark without a blank") << QStringLiteral("收41") << QStringLiteral("收4") << 0;
    // The labels are skipped but still counted: the mark, a blank, twelve characters of time and
    // another blank put OK at 15.
    QTest::newRow("text log line") << QStringLiteral("收 12:34:56.789 OK\r") << QStringLiteral("OK") << 15;
}

void tst_HexCodec::badPastedHex()
{
    QFETCH(QString, text);
    QFETCH(QString, characters);
    QFETCH(int, position);
    const auto converted = BytesOfPastedHex(text);
    QVERIFY(!converted);
    QCOMPARE(converted.error().characters, characters);
    QCOMPARE(converted.error().position, qsizetype(position));
}

void tst_HexCodec::ansiText()
{
    // The literal is split because a hex escape takes as many hex digits as follow: in "\xd0A" the
    // A would become part of the escape.
    QCOMPARE(AnsiOfText(QStringLiteral("中A")),
             QByteArray("\xd6\xd0"
                        "A"));
    QCOMPARE(TextOfAnsi(QByteArray("\xd6\xd0"
                                   "A")),
             QStringLiteral("中A"));
    // A lone lead byte decodes to something shown, never a crash.
    QVERIFY(!TextOfAnsi(QByteArray("\xd6")).isEmpty());
}

QTEST_GUILESS_MAIN(tst_HexCodec)
#include "tst_hexcodec.moc"
