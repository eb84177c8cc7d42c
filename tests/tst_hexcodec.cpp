#include "AnsiText.h"
#include "Exceptions.h"
#include "HexCodec.h"

#include <QTest>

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
    void everyByteRoundTrips();
    void sendFormHasNoLengthCap();
    void ansiText();
};

void tst_HexCodec::hexOfBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hex");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("text") << QByteArray("AB") << QByteArray("4142");
    QTest::newRow("cr lf") << QByteArray("\r\n") << QByteArray("0D0A");
    QTest::newRow("zero byte") << QByteArray(1, '\0') << QByteArray("00");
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
    QTest::newRow("odd length") << QByteArray("414") << QByteArray("A");
    QTest::newRow("odd last byte not examined") << QByteArray("41G") << QByteArray("A");
    QTest::newRow("lower and mixed case") << QByteArray("6a6B") << QByteArray("jk");
    QTest::newRow("zero pair") << QByteArray("00") << QByteArray(1, '\0');
    QTest::newRow("zero inside") << QByteArray("410042") << QByteArray("A\0B", 3);
    QTest::newRow("double-byte") << QByteArray("D6D0") << AnsiOfText(QStringLiteral("中"));
}

void tst_HexCodec::bytesOfHex()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, bytes);
    QCOMPARE(BytesOfHex(hex), bytes);
    QCOMPARE(SendBytesOfHex(hex), bytes);
    QCOMPARE(TextBytesOfHex(hex), bytes);
}

void tst_HexCodec::badPair_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QString>("message");

    QTest::newRow("bad second digit") << QByteArray("4G") << QStringLiteral("'$4G' is not a valid integer value");
    QTest::newRow("blank") << QByteArray("41 42") << QStringLiteral("'$ 4' is not a valid integer value");
    QTest::newRow("0x prefix") << QByteArray("0x41") << QStringLiteral("'$0x' is not a valid integer value");
    QTest::newRow("first bad pair") << QByteArray("4G4H") << QStringLiteral("'$4G' is not a valid integer value");
    QTest::newRow("sign") << QByteArray("+1") << QStringLiteral("'$+1' is not a valid integer value");
    QTest::newRow("double-byte") << AnsiOfText(QStringLiteral("中")) << QStringLiteral("'$中' is not a valid integer value");
}

void tst_HexCodec::badPair()
{
    QFETCH(QByteArray, hex);
    QFETCH(QString, message);
    try {
        BytesOfHex(hex);
        QFAIL("no conversion failure");
    } catch (const EConvertError &e) {
        QCOMPARE(e.message(), message);
    }
    QVERIFY_THROWS_EXCEPTION(EConvertError, SendBytesOfHex(hex));
    QVERIFY_THROWS_EXCEPTION(EConvertError, TextBytesOfHex(hex));
}

void tst_HexCodec::everyByteRoundTrips()
{
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(static_cast<char>(value));
    const QByteArray hex = HexOfBytes(all);
    QCOMPARE(hex.size(), 512);
    QCOMPARE(hex, all.toHex().toUpper());
    QCOMPARE(BytesOfHex(hex), all);
    QCOMPARE(BytesOfHex(hex.toLower()), all);
}

void tst_HexCodec::sendFormHasNoLengthCap()
{
    QByteArray bytes(100000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    QCOMPARE(SendBytesOfHex(HexOfBytes(bytes)), bytes);
    QCOMPARE(SendBytesOfHex(QByteArray(2 * 2049, 'F')).size(), 2049);
    QCOMPARE(SendBytesOfHex(QByteArray(2 * 2050, 'F')).size(), 2050);
}

void tst_HexCodec::ansiText()
{
    QCOMPARE(AnsiOfText(QStringLiteral("中A")), QByteArray("\xd6\xd0" "A"));
    QCOMPARE(TextOfAnsi(QByteArray("\xd6\xd0" "A")), QStringLiteral("中A"));
    // A lone lead byte decodes to something shown, never a crash.
    QVERIFY(!TextOfAnsi(QByteArray("\xd6")).isEmpty());
}

QTEST_GUILESS_MAIN(tst_HexCodec)
#include "tst_hexcodec.moc"
