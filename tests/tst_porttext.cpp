/*
 * Feeds a table of texts to ParsePort() and checks the port or the refusal that comes back. The
 * data function fills the rows, and Qt Test then runs parse() once a row. A row whose port is the
 * marker value expects an empty optional, while the others expect an optional holding exactly that
 * number, 0 included.
 */
#include "PortText.h"

#include <QTest>

#include <optional>

// The port fields' syntax: the run-time conversions' integers, limited to
// 0..65535. The pages' tests carry one text of each outcome through the window.
class tst_PortText final : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

namespace {
// Lies outside 0..65535, so it can't be mistaken for a port that a row expects.
constexpr int refused = -1;
}

void tst_PortText::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // refused: no port

    QTest::newRow("0") << "0" << 0;
    QTest::newRow("blank, then 0") << " 0" << 0;
    QTest::newRow("1024") << "1024" << 1024;
    QTest::newRow("blank, then 1024") << " 1024" << 1024;
    QTest::newRow("$400") << "$400" << 1024;
    QTest::newRow("x400") << "x400" << 1024;
    QTest::newRow("X400") << "X400" << 1024;
    QTest::newRow("0x400") << "0x400" << 1024;
    QTest::newRow("0X400") << "0X400" << 1024;
    QTest::newRow("+80") << "+80" << 80;
    QTest::newRow("65535") << "65535" << 65535;
    QTest::newRow("$FFFF") << "$FFFF" << 65535;
    QTest::newRow("1024, then blank") << "1024 " << refused;
    QTest::newRow("empty") << "" << refused;
    QTest::newRow("blank") << " " << refused;
    QTest::newRow("letters") << "abc" << refused;
    QTest::newRow("0x alone") << "0x" << refused;
    QTest::newRow("-1") << "-1" << refused;
    QTest::newRow("65536") << "65536" << refused;
    QTest::newRow("70000") << "70000" << refused;
    QTest::newRow("$10000") << "$10000" << refused;
    // The integer conversion reads these 32 one bits as -1, so this falls below the range and not
    // above it.
    QTest::newRow("$FFFFFFFF") << "$FFFFFFFF" << refused;
    QTest::newRow("2147483647") << "2147483647" << refused;
    QTest::newRow("2147483648") << "2147483648" << refused;
    QTest::newRow("-2147483648") << "-2147483648" << refused;
    QTest::newRow("plus sign hex") << "+$50" << 80;
    QTest::newRow("blank, then hex") << " $FFFF" << 65535;
    QTest::newRow("negative zero") << "-0" << 0;
}

void tst_PortText::parse()
{
    QFETCH(QString, text);
    QFETCH(int, port);

    const std::optional<int> parsed = ParsePort(text);
    // Port 0 is a valid result, so refusal is tested on the optional itself and not on its value.
    if (port == refused)
        QVERIFY(!parsed);
    else
        QCOMPARE(parsed, std::optional<int>(port));
}

QTEST_GUILESS_MAIN(tst_PortText)
#include "tst_porttext.moc"
