#include "Application.h"
#include "EntryField.h"
#include "FindBarKeys.h"
#include "LogView.h"
#include "LoopbackClient.h"
#include "MessageBoxCatcher.h"
#include "ServerSocket.h"
#include "WindowFixture.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

// Finding in the window's logs: the find bar at the size the window opens
// at, and both views of the server page with real clients on loopback.
class tst_WindowFind final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void barFitsTheWindow_data();
    void barFitsTheWindow();
    void findsInServerLogs();
};

namespace {

using FindBarKeys::find;
using FindBarKeys::findStatus;
constexpr int kText = FindBarKeys::Text;
constexpr int kHex = FindBarKeys::Hex;

} // namespace

void tst_WindowFind::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    SetUpApplication();
}

void tst_WindowFind::barFitsTheWindow_data()
{
    QTest::addColumn<bool>("time");
    QTest::addColumn<bool>("source");

    QTest::newRow("no column") << false << false;
    QTest::newRow("time") << true << false;
    QTest::newRow("time and source") << true << true;
}

// At the size the window opens at, with a client's chunk in the server's
// text log: every control of the find bar lies inside the bar, inside the
// view, none on another, none narrower than it asks to be, and each of
// the bar's texts whole, with and without the time and source column.
void tst_WindowFind::barFitsTheWindow()
{
    QFETCH(bool, time);
    QFETCH(bool, source);

    MessageBoxCatcher catcher;
    WindowFixture fixture;
    QVERIFY(fixture.openWindow());
    const QSize normalSize = fixture.window()->size();
    fixture.control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(fixture.control<QPushButton>("BtnListen"), Qt::LeftButton);
    auto *server = fixture.control<TServerSocket>("ServerSocket");
    QVERIFY(server->Active());
    LoopbackClient client(server->LocalPort());
    QVERIFY(client.connected);
    client.write("hello");
    QTRY_COMPARE(fixture.control<EntryField>("EdtReceiveCount")->text(), QStringLiteral("5"));

    auto *view = fixture.control<LogView>("MemoASCII");
    for (QAction *action : view->actions()) {
        if (action->text() == QStringLiteral("显示时间"))
            action->setChecked(time);
        else if (action->text() == QStringLiteral("显示来源"))
            action->setChecked(source);
    }
    QCOMPARE(view->findChild<QWidget *>(QStringLiteral("LogGutter"))->isVisible(), time || source);
    view->setFocus();
    const QStringList patterns{QStringLiteral("616"), QStringLiteral("61 6G"), QStringLiteral("61 61 61"),
                               QStringLiteral("68")};
    const QStringList says{QStringLiteral("十六进制须为成对的数字"), QStringLiteral("“6G”不是十六进制数"),
                           QStringLiteral("无匹配"), QString()};
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        QVERIFY(find(*view, patterns[i], kHex));
        QCOMPARE(findStatus(*view), says[i]);
        QCOMPARE(fixture.window()->size(), normalSize);

        auto *bar = view->findChild<QWidget *>(QStringLiteral("FindBar"));
        QVERIFY(bar->isVisible());
        QVERIFY(view->rect().contains(bar->geometry()));
        QVERIFY(!bar->geometry().intersects(view->viewport()->geometry()));
        for (const QWidget *scrollBar :
             {static_cast<QWidget *>(view->horizontalScrollBar()), static_cast<QWidget *>(view->verticalScrollBar())})
            QVERIFY(!bar->geometry().intersects(QRect(scrollBar->mapTo(view, QPoint()), scrollBar->size())));
        const QList<QWidget *> controls = bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(controls.size(), 6);
        for (const QWidget *control : controls) {
            const QString name = control->objectName();
            QVERIFY2(control->isVisible(), qPrintable(name));
            QVERIFY2(bar->rect().contains(control->geometry()), qPrintable(name));
            QVERIFY2(control->width() >= control->sizeHint().width(), qPrintable(name));
            QVERIFY2(control->height() >= control->sizeHint().height(), qPrintable(name));
            for (const QWidget *other : controls) {
                if (other != control)
                    QVERIFY2(!control->geometry().intersects(other->geometry()), qPrintable(name));
            }
        }
        const auto *status = bar->findChild<QLabel *>(QStringLiteral("FindStatus"));
        QVERIFY(status->contentsRect().width() >= status->fontMetrics().horizontalAdvance(status->text()));
        const auto *mode = bar->findChild<QComboBox *>(QStringLiteral("FindMode"));
        QCOMPARE(mode->currentText(), QStringLiteral("十六进制"));
        QVERIFY(mode->width() > mode->fontMetrics().horizontalAdvance(mode->currentText()));
    }
    QCOMPARE(catcher.boxes.size(), 0);
    fixture.closeWindow();
}

// The server page with two real clients: a match that runs from one
// client's chunk into its next, across the other client's chunk, in both
// views, selected and copied as shown.
void tst_WindowFind::findsInServerLogs()
{
    MessageBoxCatcher catcher;
    WindowFixture fixture;
    QVERIFY(fixture.openWindow());
    QVERIFY(QTest::qWaitForWindowActive(fixture.window()));
    fixture.control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(fixture.control<QPushButton>("BtnListen"), Qt::LeftButton);
    auto *server = fixture.control<TServerSocket>("ServerSocket");
    QVERIFY(server->Active());
    LoopbackClient first(server->LocalPort(), LoopbackClient::Reading::AsTheLoopTurns, "127.0.0.1");
    LoopbackClient second(server->LocalPort(), LoopbackClient::Reading::AsTheLoopTurns, "127.0.0.2");
    QVERIFY(first.connected && second.connected);
    QTRY_COMPARE(server->ActiveConnections(), 2);
    auto *count = fixture.control<EntryField>("EdtReceiveCount");
    // One chunk at a time: each is in before the next is sent.
    first.write("xxAB");
    QTRY_COMPARE(count->text(), QStringLiteral("4"));
    second.write("CDzz");
    QTRY_COMPARE(count->text(), QStringLiteral("8"));
    first.write("CDyy");
    QTRY_COMPARE(count->text(), QStringLiteral("12"));

    auto *text = fixture.control<LogView>("MemoASCII");
    text->setFocus();
    QVERIFY(find(*text, QStringLiteral("ABCD"), kText));
    QCOMPARE(text->selectedText(), QStringLiteral("AB\nCD"));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AB\nCD"));

    fixture.control<QTabWidget>("PageControl2")->setCurrentIndex(1);
    auto *hex = fixture.control<LogView>("MemoHEX");
    hex->setFocus();
    QVERIFY(find(*hex, QStringLiteral("43 44 7A"), kHex));
    QCOMPARE(hex->selectedText(), QStringLiteral("43447A"));
    QVERIFY(find(*hex, QStringLiteral("43 44 7A"), kHex));
    QCOMPARE(findStatus(*hex), QStringLiteral("已从开头找起"));
    QVERIFY(find(*hex, QStringLiteral("42 43"), kHex));
    QCOMPARE(hex->selectedText(), QStringLiteral("42\n43"));
    QCOMPARE(text->property("plainText").toString(), QStringLiteral("xxAB\nCDzz\nCDyy"));
    QCOMPARE(catcher.boxes.size(), 0);
    fixture.closeWindow();
}

QTEST_MAIN(tst_WindowFind)
#include "tst_windowfind.moc"
