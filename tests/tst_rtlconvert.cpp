/*
 * Checks, table by table, how text becomes an integer, how an integer becomes hex, and how the
 * time of a socket error is shown. The _data functions fill rows that their namesakes fetch by
 * column name, so names and types must agree on both sides. A failed parse is compared by its
 * reason and position, not just by having failed. The time texts depend on the process-wide
 * default locale, which the last test changes and puts back.
 */
#include "RtlConvert.h"

#include <QLocale>
#include <QTest>

class tst_RtlConvert final : public QObject
{
    Q_OBJECT

private slots:
    void integerOfText_data();
    void integerOfText();
    void notAnInteger_data();
    void notAnInteger();
    void intToHex2_data();
    void intToHex2();
    void socketErrorTime_data();
    void socketErrorTime();
    void socketErrorTimeInChinese();
};

void tst_RtlConvert::integerOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << "1024" << 1024;
    QTest::newRow("leading blank") << " 1024" << 1024;
    QTest::newRow("dollar") << "$400" << 1024;
    QTest::newRow("x") << "x400" << 1024;
    QTest::newRow("X") << "X400" << 1024;
    QTest::newRow("0x") << "0x400" << 1024;
    QTest::newRow("0X") << "0X400" << 1024;
    QTest::newRow("plus") << "+80" << 80;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("minus one") << "-1" << -1;
    QTest::newRow("70000") << "70000" << 70000;
    QTest::newRow("65536") << "65536" << 65536;
    QTest::newRow("max") << "2147483647" << 2147483647;
    // 2147483648 does not fit an int, so the minimum is built without leaving int's range.
    QTest::newRow("min") << "-2147483648" << int(-2147483647 - 1);
    // Hex digits fill the 32-bit pattern, so a value above the decimal maximum is taken as two's
    // complement: FFFFFFFF is -1.
    QTest::newRow("hex all ones") << "$FFFFFFFF" << -1;
    // The limit is on the value, not on the number of digits.
    QTest::newRow("hex leading zeros") << "$000000000400" << 1024;
    QTest::newRow("negative hex") << "-$10" << -16;
}

void tst_RtlConvert::integerOfText()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    const auto integer = IntegerOfText(text);
    QVERIFY(integer);
    QCOMPARE(*integer, value);
}

void tst_RtlConvert::notAnInteger_data()
{
    using Reason = NotAnInteger::Reason;
    QTest::addColumn<QString>("text");
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<int>("position");

    // Positions count from zero: the digits take 0 to 3 and the blank is at 4. Blanks are skipped
    // in front, not behind.
    QTest::newRow("trailing blank") << "1024 " << Reason::BadCharacter << 4;
    QTest::newRow("empty") << "" << Reason::NoDigits << 0;
    QTest::newRow("blanks only") << "   " << Reason::NoDigits << 3;
    QTest::newRow("letters") << "abc" << Reason::BadCharacter << 0;
    // The position is that of the digit that overflows: 214748364 still fits, and the tenth digit,
    // at index 9, takes it past the maximum.
    QTest::newRow("above max") << "2147483648" << Reason::OutOfRange << 9;
    QTest::newRow("below min") << "-2147483649" << Reason::OutOfRange << 10;
    QTest::newRow("hex nine digits") << "$100000000" << Reason::OutOfRange << 9;
    QTest::newRow("sign only") << "-" << Reason::NoDigits << 1;
    QTest::newRow("prefix only") << "$" << Reason::NoDigits << 1;
    QTest::newRow("0x only") << "0x" << Reason::NoDigits << 2;
    QTest::newRow("blank after sign") << "- 1" << Reason::BadCharacter << 1;
    QTest::newRow("hex digit in decimal") << "12a" << Reason::BadCharacter << 2;
    QTest::newRow("bad hex digit") << "$4G" << Reason::BadCharacter << 2;
    QTest::newRow("full-width digits") << QStringLiteral("１２") << Reason::BadCharacter << 0;
}

void tst_RtlConvert::notAnInteger()
{
    QFETCH(QString, text);
    QFETCH(NotAnInteger::Reason, reason);
    QFETCH(int, position);
    const auto integer = IntegerOfText(text);
    QVERIFY(!integer);
    QCOMPARE(integer.error().reason, reason);
    // QCOMPARE wants both sides of one type, and the column holds an int.
    QCOMPARE(integer.error().position, qsizetype(position));
}

void tst_RtlConvert::intToHex2_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00";
    QTest::newRow("10") << 10 << "0A";
    QTest::newRow("255") << 255 << "FF";
    // Two digits are the least width, not a limit: 256 needs three and keeps them.
    QTest::newRow("256") << 256 << "100";
}

void tst_RtlConvert::intToHex2()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(IntToHex2(value), text);
}

void tst_RtlConvert::socketErrorTime_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("shown");

    QTest::newRow("morning") << QTime(9, 5, 7) << " 9:05:07";
    QTest::newRow("last second") << QTime(23, 59, 59, 999) << " 23:59:59";
    QTest::newRow("midnight") << QTime(0, 0, 0) << "";
    QTest::newRow("midnight and a half") << QTime(0, 0, 0, 500) << "";
    QTest::newRow("last millisecond of midnight") << QTime(0, 0, 0, 999) << "";
    QTest::newRow("one second past") << QTime(0, 0, 1) << " 0:00:01";
    QTest::newRow("one minute past") << QTime(0, 1, 0) << " 0:01:00";
    QTest::newRow("one hour past") << QTime(1, 0, 0) << " 1:00:00";
}

void tst_RtlConvert::socketErrorTime()
{
    QFETCH(QTime, time);
    QFETCH(QString, shown);

    // The time of day is left out only at midnight to the second.
    const QDate date(2026, 3, 4);
    const QString shortDate = QLocale().toString(date, QLocale::ShortFormat);
    QCOMPARE(SocketErrorTimeText(QDateTime(date, time)), shortDate + shown);
}

// The application speaks Chinese (its default locale), but the entry keeps
// the system's date format.
void tst_RtlConvert::socketErrorTimeInChinese()
{
    const QDateTime when(QDate(2026, 3, 4), QTime(9, 5, 7));
    const QString systemDate = QLocale::system().toString(when.date(), QLocale::ShortFormat);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const QString shown = SocketErrorTimeText(when);
    // Put back before the comparison, because a failing QCOMPARE returns at once and would leave
    // the Chinese default to later code.
    QLocale::setDefault(QLocale::system());
    QCOMPARE(shown, systemDate + QStringLiteral(" 9:05:07"));
}

QTEST_GUILESS_MAIN(tst_RtlConvert)
#include "tst_rtlconvert.moc"
