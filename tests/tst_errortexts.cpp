#include "AnsiText.h"
#include "ConvertError.h"
#include "ErrorReport.h"
#include "HexCodec.h"
#include "RtlConvert.h"

#include <QTest>

// The window's adapters over the conversions' failures: the run-time
// library's messages, the exception a send raises, the default report's text.
class tst_ErrorTexts final : public QObject
{
    Q_OBJECT

private slots:
    void convertErrorMessage_data();
    void convertErrorMessage();
    void sendFormRaises_data();
    void sendFormRaises();
    void sendFormHasNoLengthCap();
    void reportText_data();
    void reportText();
};

void tst_ErrorTexts::convertErrorMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("letters") << "abc" << QStringLiteral("'abc' is not a valid integer value");
    QTest::newRow("empty") << "" << QStringLiteral("'' is not a valid integer value");
    QTest::newRow("blanks kept") << " 1 " << QStringLiteral("' 1 ' is not a valid integer value");
    QTest::newRow("Chinese") << QStringLiteral("端口") << QStringLiteral("'端口' is not a valid integer value");
}

void tst_ErrorTexts::convertErrorMessage()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QVERIFY(!IntegerOfText(text));
    QCOMPARE(ConvertErrorMessage(text), message);
}

void tst_ErrorTexts::sendFormRaises_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QString>("message");

    QTest::newRow("bad second digit") << QByteArray("4G") << QStringLiteral("'$4G' is not a valid integer value");
    QTest::newRow("blank") << QByteArray("41 42") << QStringLiteral("'$ 4' is not a valid integer value");
    QTest::newRow("0x prefix") << QByteArray("0x41") << QStringLiteral("'$0x' is not a valid integer value");
    QTest::newRow("first bad pair") << QByteArray("4G4H") << QStringLiteral("'$4G' is not a valid integer value");
    QTest::newRow("sign") << QByteArray("+1") << QStringLiteral("'$+1' is not a valid integer value");
    QTest::newRow("double-byte") << AnsiOfText(QStringLiteral("中"))
                                 << QStringLiteral("'$中' is not a valid integer value");
}

void tst_ErrorTexts::sendFormRaises()
{
    QFETCH(QByteArray, hex);
    QFETCH(QString, message);
    const auto bad = BytesOfHex(hex);
    QVERIFY(!bad);
    QCOMPARE(ConvertErrorMessage(bad.error()), message);
    try {
        SendBytesOfHex(hex);
        QFAIL("no conversion failure");
    } catch (const EConvertError &e) {
        QCOMPARE(e.message(), message);
    }
}

void tst_ErrorTexts::sendFormHasNoLengthCap()
{
    QByteArray bytes(100000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    QCOMPARE(SendBytesOfHex(HexOfBytes(bytes)), bytes);
    QCOMPARE(SendBytesOfHex(QByteArray(2 * 2049, 'F')).size(), 2049);
    QCOMPARE(SendBytesOfHex(QByteArray(2 * 2050, 'F')).size(), 2050);
}

void tst_ErrorTexts::reportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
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

void tst_ErrorTexts::reportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(DefaultErrorReportText(message), shown);
}

QTEST_GUILESS_MAIN(tst_ErrorTexts)
#include "tst_errortexts.moc"
