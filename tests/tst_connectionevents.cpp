/*
 * Runs a window against real loopback peers and compares the whole text of a page's log with an
 * expected pattern. One data-driven test covers three pages: each row names a page, its text and
 * hex views, and the view whose menu turns the events on. The test flips that switch, produces
 * traffic in a fixed order, collects the expected lines and matches them as one regular
 * expression. A fresh window and message box catcher serve each row, so no log text or switch
 * state carries over.
 */
#include "AcceptedClients.h"
#include "Application.h"
#include "EntryField.h"
#include "LogView.h"
#include "LoopbackListener.h"
#include "MessageBoxCatcher.h"
#include "ServerSocket.h"
#include "UdpPeer.h"
#include "WindowFixture.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// "显示连接事件" in the log views' menus: each connection made and ended,
// and each datagram source first heard, one line of the page's own in the
// views where it is on, through the window with peers on loopback.
class tst_ConnectionEvents final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once, while init and cleanup run around
    // each data row. The _data slot must keep the test's name plus that suffix to feed it.
    void initTestCase();
    void init();
    void cleanup();
    void linesWhereSwitchedOn_data();
    void linesWhereSwitchedOn();

private:
    // Gives null when the view has no action of that object name, so callers check the result
    // before using it.
    static QAction *eventsSwitch(LogView *view)
    {
        return view->findChild<QAction *>(QStringLiteral("show-connection-events"));
    }

    std::unique_ptr<MessageBoxCatcher> m_catcher;
};

void tst_ConnectionEvents::initTestCase()
{
    SetUpApplication();
    // Sends QStandardPaths lookups to test locations, keeping the user's own files out of the run.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_ConnectionEvents::init()
{
    // Made before the window opens and read after it closes, so boxes from opening and closing
    // count too.
    m_catcher = std::make_unique<MessageBoxCatcher>();
    QVERIFY(openWindow());
}

void tst_ConnectionEvents::cleanup()
{
    closeWindow();
    // A failed comparison returns here and skips the reset; the next init then replaces the old
    // catcher.
    QCOMPARE(m_catcher->boxes.size(), 0);
    m_catcher.reset();
}

void tst_ConnectionEvents::linesWhereSwitchedOn_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("textLog");
    QTest::addColumn<QString>("hexLog");
    // Which view's menu it is switched on in.
    QTest::addColumn<bool>("inHexLog");
    QTest::newRow("server") << QStringLiteral("server") << QStringLiteral("MemoASCII") << QStringLiteral("MemoHEX")
                            << false;
    QTest::newRow("client, from the hex log")
        << QStringLiteral("client") << QStringLiteral("MemoASCII_Client") << QStringLiteral("MemoHex_Client") << true;
    QTest::newRow("udp") << QStringLiteral("udp") << QStringLiteral("MemoUdpASCII") << QStringLiteral("MemoUdpHEX")
                         << false;
}

void tst_ConnectionEvents::linesWhereSwitchedOn()
{
    QFETCH(QString, page);
    QFETCH(QString, textLog);
    QFETCH(QString, hexLog);
    QFETCH(bool, inHexLog);
    auto *text = window()->findChild<LogView *>(textLog);
    auto *hex = window()->findChild<LogView *>(hexLog);
    QVERIFY(text && hex);
    QAction *textSwitch = eventsSwitch(text);
    QAction *hexSwitch = eventsSwitch(hex);
    QVERIFY(textSwitch && hexSwitch);
    // Off at start, in a group of its own.
    QVERIFY(!textSwitch->isChecked() && !hexSwitch->isChecked());
    // indexOf gives -1 for an action not in the menu and 0 for the first one; requiring more than
    // 0 rules out both before at - 1 is read.
    const qsizetype at = text->actions().indexOf(textSwitch);
    QVERIFY(at > 0 && text->actions().at(at - 1)->isSeparator());
    // Either view's switch is the page's: the other follows it.
    (inHexLog ? hexSwitch : textSwitch)->setChecked(true);
    QVERIFY(textSwitch->isChecked() && hexSwitch->isChecked());

    // A pattern, not literal text: it matches a prefix such as "[连接事件] 09:05:07.123 ", trailing
    // space included.
    const QString time = QStringLiteral("\\[连接事件\\] \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    QStringList expected;
    if (page == QLatin1String("server")) {
        // Port 0 lets the system choose a free port; the real number is read back from the same
        // field after the click.
        control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
        control<QPushButton>("BtnListen")->click();
        const quint16 port = quint16(control<QLineEdit>("EdtServerPort")->text().toUInt());
        auto client = connectClient(*control<TServerSocket>("ServerSocket"), port);
        QVERIFY(client);
        // The client's local port is the remote port in the server's log. The dots are escaped
        // because this goes into the pattern.
        const QString peer = QStringLiteral("127\\.0\\.0\\.1:%1").arg(client->localPort());
        QVERIFY(client->send("ABC"));
        QTRY_VERIFY(text->toPlainText().contains(QStringLiteral("ABC")));
        // Hex 5859 is the two bytes "XY", which give the 2 sent bytes in the closing line; "ABC"
        // gives the 3 received.
        control<EntryField>("EdtHEX")->setText(QStringLiteral("5859"));
        control<QPushButton>("BtnServerSend")->click();
        QTRY_COMPARE(client->received, QByteArray("XY"));
        client->close();
        // The first connection must be gone before the second is made, or their lines could come
        // in another order.
        QTRY_COMPARE(control<TServerSocket>("ServerSocket")->ActiveConnections(), 0);
        // One still there when listening stops ends too, without its event.
        auto second = connectClient(*control<TServerSocket>("ServerSocket"), port);
        QVERIFY(second);
        const QString secondPeer = QStringLiteral("127\\.0\\.0\\.1:%1").arg(second->localPort());
        control<QPushButton>("BtnListen")->click();
        expected << time + QStringLiteral("已连接 %1，本地端口 %2").arg(peer).arg(port) << QStringLiteral("ABC")
                 << time + QStringLiteral("已断开 %1，本地端口 %2，对方关闭，收 3 字节，发 2 字节").arg(peer).arg(port)
                 << time + QStringLiteral("已连接 %1，本地端口 %2").arg(secondPeer).arg(port)
                 << time
                + QStringLiteral("已断开 %1，本地端口 %2，停止侦听，收 0 字节，发 0 字节").arg(secondPeer).arg(port);
    } else if (page == QLatin1String("client")) {
        LoopbackListener listener(LoopbackListener::Accepting::AsTheLoopTurns);
        connectClientPage(listener.port());
        QTRY_VERIFY(listener.connection());
        QTRY_VERIFY(control<QPushButton>("BtnClientSend")->isEnabled());
        QVERIFY(listener.connection()->send("HELLO"));
        QTRY_VERIFY(text->toPlainText().contains(QStringLiteral("HELLO")));
        const QString peer = QStringLiteral("127\\.0\\.0\\.1:%1").arg(listener.port());
        // The system picks the client's local port, so it is taken from the connect line. Without
        // a match the capture is empty and toInt gives 0, which the next check rejects.
        const int local =
            QRegularExpression(QStringLiteral("本地端口 (\\d+)")).match(text->toPlainText()).captured(1).toInt();
        QVERIFY(local > 0);
        control<QPushButton>("BtnSend")->click();
        expected << time + QStringLiteral("已连接 %1，本地端口 %2").arg(peer).arg(local) << QStringLiteral("HELLO")
                 << time
                + QStringLiteral("已断开 %1，本地端口 %2，本端关闭，收 5 字节，发 0 字节").arg(peer).arg(local);
    } else {
        control<QLineEdit>("EdtUdpPort")->setText(QStringLiteral("0"));
        control<QPushButton>("BtnUdpBind")->click();
        const quint16 port = quint16(control<QLineEdit>("EdtUdpPort")->text().toUInt());
        UdpPeer first;
        UdpPeer second;
        // Two datagrams from one socket must yield a single source line, ahead of "1".
        QVERIFY(first.sendTo(port, "1") && first.sendTo(port, "2"));
        QTRY_VERIFY(text->toPlainText().contains(u'2'));
        QVERIFY(second.sendTo(port, "3"));
        QTRY_VERIFY(text->toPlainText().contains(u'3'));
        const auto source = [&](const UdpPeer &peer) {
            return time
                + QStringLiteral("新来源 %1，本地端口 %2").arg(QRegularExpression::escape(peer.text())).arg(port);
        };
        expected << source(first) << QStringLiteral("1") << QStringLiteral("2") << source(second)
                 << QStringLiteral("3");
    }
    // Without the multiline option the anchors bind to the whole log, so an extra, missing or
    // reordered line fails the match.
    const QRegularExpression lines(QStringLiteral("^") + expected.join(u'\n') + QStringLiteral("$"));
    QTRY_VERIFY2(lines.match(text->toPlainText()).hasMatch(), qPrintable(text->toPlainText()));
    // Lines of the page's own, as its socket error entries: never in the hex log.
    QVERIFY2(!hex->toPlainText().contains(QStringLiteral("5BC1ACBDD3CAC2BCFE5D")), qPrintable(hex->toPlainText()));
    QVERIFY2(!hex->toPlainText().contains(QStringLiteral("连接事件")), qPrintable(hex->toPlainText()));
    // Switched off in either view, it is off in both.
    (inHexLog ? textSwitch : hexSwitch)->setChecked(false);
    // The switch used here is in the other view from the one that turned events on, so each row
    // tests the link in both directions.
    QVERIFY(!textSwitch->isChecked() && !hexSwitch->isChecked());
}

// Supplies main. The .moc include is needed because the Q_OBJECT class is defined in a source file
// rather than a header.
QTEST_MAIN(tst_ConnectionEvents)
#include "tst_connectionevents.moc"
