/*
 * Checks the text conversions that the pages build on: text to integer, integer to hex digits, the
 * time in a socket error entry and the closing full stop of an error report. Rows come from the
 * data functions, and each test compares one result with its row. One test changes the default
 * locale, which the whole process shares, and puts it back before it compares.
 */
#include "ErrorReport.h"
#include "Exceptions.h"
#include "RtlConvert.h"

#include <QLocale>
#include <QTest>

class tst_RtlConvert final : public QObject
{
    Q_OBJECT

private slots:
    void strToInt_data();
    void strToInt();
    void intToHex2_data();
    void intToHex2();
    void socketErrorTime_data();
    void socketErrorTime();
    void socketErrorTimeInChinese();
    void reportText_data();
    void reportText();
};

void tst_RtlConvert::strToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << "1024" << true << 1024;
    QTest::newRow("leading blank") << " 1024" << true << 1024;
    QTest::newRow("trailing blank") << "1024 " << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("dollar") << "$400" << true << 1024;
    QTest::newRow("x") << "x400" << true << 1024;
    QTest::newRow("X") << "X400" << true << 1024;
    QTest::newRow("0x") << "0x400" << true << 1024;
    QTest::newRow("0X") << "0X400" << true << 1024;
    QTest::newRow("plus") << "+80" << true << 80;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("minus one") << "-1" << true << -1;
    QTest::newRow("70000") << "70000" << true << 70000;
    QTest::newRow("65536") << "65536" << true << 65536;
    QTest::newRow("max") << "2147483647" << true << 2147483647;
    QTest::newRow("above max") << "2147483648" << false << 0;
    // Written as a subtraction because 2147483648 doesn't fit an int, so a plain -2147483648 would
    // have a wider type.
    QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("below min") << "-2147483649" << false << 0;
    // Hex digits fill the 32 bits directly, so eight F give -1, while the same amount in decimal,
    // 4294967295, would be above the maximum.
    QTest::newRow("hex all ones") << "$FFFFFFFF" << true << -1;
    QTest::newRow("hex leading zeros") << "$000000000400" << true << 1024;
    // Nine significant digits need more than 32 bits. The row above has twelve digits but passes,
    // since its leading zeros don't count.
    QTest::newRow("hex nine digits") << "$100000000" << false << 0;
    QTest::newRow("negative hex") << "-$10" << true << -16;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("prefix only") << "$" << false << 0;
    QTest::newRow("0x only") << "0x" << false << 0;
    QTest::newRow("blank after sign") << "- 1" << false << 0;
    QTest::newRow("hex digit in decimal") << "12a" << false << 0;
    QTest::newRow("full-width digits") << QStringLiteral("１２") << false << 0;
}

void tst_RtlConvert::strToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    if (valid) {
        QCOMPARE(StrToInt(text), value);
        return;
    }
    // StrToInt() reports bad text by throwing, so coming back from the call is itself the failure.
    // The message must quote the text unchanged, blanks included: "1024 " gives '1024 ' with the
    // blank inside the quotes.
    try {
        StrToInt(text);
        QFAIL("no conversion failure");
    } catch (const EConvertError &e) {
        QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

void tst_RtlConvert::intToHex2_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00";
    QTest::newRow("10") << 10 << "0A";
    QTest::newRow("255") << 255 << "FF";
    // Two digits are the least width and not a limit: 10 is padded to 0A, but 256 keeps its three
    // digits.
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
    // Milliseconds don't count: 0:00:00.999 still shows the date alone, and 0:00:01 is the first
    // time written out. The hour has no leading zero, while minutes and seconds have two digits.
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
    // Formatted here through the same locale, so the test holds whatever date format the machine
    // uses.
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
    // the Chinese default to the tests that follow.
    QLocale::setDefault(QLocale::system());
    QCOMPARE(shown, systemDate + QStringLiteral(" 9:05:07"));
}

void tst_RtlConvert::reportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows fit one rule: a stop is added when the last character sorts after ".". A quote and
    // a closing parenthesis sort before it, digits, letters and Chinese characters after it. An
    // empty message stays empty.
    QTest::newRow("letter") << "'$4G' is not a valid integer value"
                            << "'$4G' is not a valid integer value.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("closing parenthesis") << "code (98)"
                                         << "code (98)";
    QTest::newRow("quote") << "on API 'bind'"
                           << "on API 'bind'";
    QTest::newRow("digit") << "error 98"
                           << "error 98.";
    QTest::newRow("chinese") << QStringLiteral("出错") << QStringLiteral("出错.");
    QTest::newRow("empty") << ""
                           << "";
}

void tst_RtlConvert::reportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(DefaultErrorReportText(message), shown);
}

QTEST_GUILESS_MAIN(tst_RtlConvert)
#include "tst_rtlconvert.moc"
