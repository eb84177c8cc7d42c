#include "AcceptedClients.h"
#include "Application.h"
#include "EntryField.h"
#include "PtyPair.h"
#include "RateChart.h"
#include "RateHistory.h"
#include "SerialLink.h"
#include "SerialPage.h"
#include "ServerPage.h"
#include "ServerSocket.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

// Each page's "速率", after its send tools: bytes received and sent a
// second, each second, and a chart of the last five minutes that a click
// opens larger.
class tst_Rates final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyPageHasRates_data();
    void everyPageHasRates();
    void serverPageRates();
    void serialPageRates();
};

void tst_Rates::initTestCase()
{
    SetUpApplication();
    QStandardPaths::setTestModeEnabled(true);
}

void tst_Rates::init()
{
    QVERIFY(openWindow());
}

void tst_Rates::cleanup()
{
    closeWindow();
}

void tst_Rates::everyPageHasRates_data()
{
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QString>("name");
    QTest::newRow("server") << "PageControl2"
                            << "ServerRates";
    QTest::newRow("client") << "PageControl3"
                            << "ClientRates";
    QTest::newRow("udp") << "PageControlUdp"
                         << "UdpRates";
    QTest::newRow("relay") << "PageControlRelay"
                           << "RelayRates";
    QTest::newRow("serial") << "PageControlSerial"
                            << "SerialRates";
}

void tst_Rates::everyPageHasRates()
{
    QFETCH(QString, tabs);
    QFETCH(QString, name);
    auto *pages = control<QTabWidget>(qPrintable(tabs));
    // After the send tools and the pages that follow them.
    const int at = pages->indexOf(control<QWidget>(qPrintable(name)));
    QCOMPARE(pages->tabText(at), QStringLiteral("速率"));
    int tools = -1;
    for (int i = 0; i < pages->count(); ++i)
        if (pages->tabText(i) == QStringLiteral("发送工具"))
            tools = i;
    QVERIFY(tools >= 2 && tools < at);
    // Not the page shown at the start.
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(control<QLabel>(qPrintable(name + QStringLiteral("Text")))->text(),
             QStringLiteral("接收：0 B/s　发送：0 B/s"));
}

void tst_Rates::serverPageRates()
{
    control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    control<QCheckBox>("CbReply")->setChecked(true);
    QTest::mouseClick(control<QPushButton>("BtnListen"), Qt::LeftButton);
    auto *server = control<TServerSocket>("ServerSocket");
    QVERIFY(server->Active());
    const auto client = connectClient(*server, server->LocalPort());
    QVERIFY(client);
    auto *pages = control<QTabWidget>("PageControl2");
    pages->setCurrentWidget(control<QWidget>("ServerRates"));
    auto *text = control<QLabel>("ServerRatesText");
    RateHistory &history = window()->findChild<ServerPage *>()->rates();

    // 20 000 bytes every 100 ms, echoed: about 200 000 bytes a second each way.
    const QRegularExpression shown(QStringLiteral("^接收：(\\d+) B/s　发送：(\\d+) B/s$"));
    QElapsedTimer sending;
    sending.start();
    qint64 most = 0;
    while (sending.elapsed() < 3000) {
        client->write(QByteArray(20000, 'e'));
        QTest::qWait(100);
        const QRegularExpressionMatch match = shown.match(text->text());
        QVERIFY2(match.hasMatch(), qPrintable(text->text()));
        most = std::max(most, match.captured(1).toLongLong());
    }
    QVERIFY2(most >= 100000 && most <= 400000, qPrintable(QString::number(most)));
    qint64 received = 0;
    qint64 sent = 0;
    for (const RateHistory::Second &second : history.seconds()) {
        received += second.received;
        sent += second.sent;
    }
    QVERIFY(received > 0 && received <= 30 * 20000);
    // Echoed: what was sent is what came back to the client.
    QVERIFY(sent > 0 && sent <= received);
    QTRY_VERIFY(client->received.size() >= sent);
    QTRY_COMPARE_WITH_TIMEOUT(text->text(), QStringLiteral("接收：0 B/s　发送：0 B/s"), 5000);

    // A click on the chart opens it larger, once.
    auto *chart = control<RateChart>("ServerRatesChart");
    QTest::mouseClick(chart, Qt::LeftButton);
    QTest::mouseClick(chart, Qt::LeftButton);
    const QList<QDialog *> dialogs = window()->findChildren<QDialog *>(QStringLiteral("RateChartDialog"));
    QCOMPARE(dialogs.size(), 1);
    QTRY_VERIFY(dialogs.first()->isVisible());
    auto *large = dialogs.first()->findChild<RateChart *>(QStringLiteral("LargeRateChart"));
    QVERIFY(large->width() > chart->width() && large->height() > chart->height());
    dialogs.first()->close();
}

// A port's bytes count as a connection's do, both ways.
void tst_Rates::serialPageRates()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    auto *page = control<SerialPage>("TabSheetSerial");
    page->openPort(pty.path(), {});
    QVERIFY(page->link().isOpen());
    QVERIFY(pty.write(QByteArray(1000, 'r')));
    control<EntryField>("EdtSerialHEX")->setText(QStringLiteral("41424344"));
    control<QPushButton>("BtnSerialSend")->click();
    // Bytes received and sent over the seconds counted so far.
    const auto totals = [page] {
        std::pair<qint64, qint64> sum;
        for (const RateHistory::Second &second : page->rates().seconds()) {
            sum.first += second.received;
            sum.second += second.sent;
        }
        return sum;
    };
    QTRY_COMPARE_WITH_TIMEOUT(totals(), std::make_pair(qint64(1000), qint64(4)), 5000);
}

QTEST_MAIN(tst_Rates)
#include "tst_rates.moc"
