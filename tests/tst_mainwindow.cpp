/*
 * Tests the main window by building the real one, showing it and comparing widgets, found by
 * object name, with expected texts, positions and states. Each test makes its own window or, for
 * one signal test, starts the program as a child process, so no widget state passes from one test
 * to the next. Application setup and the test-mode cache path are shared: initTestCase sets them
 * before the first window exists. The later tests look at the process itself, counting its threads
 * by name and raising a signal in it, so they also depend on what earlier tests leave running.
 */
#include "Application.h"
#include "CatchesSignal.h"
#include "CloseOnSignals.h"
#include "ConvertError.h"
#include "EntryField.h"
#include "ErrorReport.h"
#include "LogView.h"
#include "LoopbackListener.h"
#include "MessageBox.h"
#include "MessageBoxCatcher.h"
#include "SerialPortList.h"
#include "StatusBar.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>

// Qt Test runs the private slots in the order declared here, with initTestCase first and once. A
// slot whose name ends in _data is not a test: it fills the table for the slot of the same name,
// which then runs once per row.
class tst_MainWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controls_data();
    void controls();
    void initialState();
    void resizeRule_data();
    void resizeRule();
    void showSelectsServerPage();
    void handlerFailureShowsReport();
    void titlesAndIcon();
    void logViewsScrollAndWrap();
    void tabRing_data();
    void tabRing();
    void signalEndsTheProgram_data();
    void signalEndsTheProgram();
    void signalClosesOpenBox();
    void capturesStartTheirThreadsOnFirstUse();
    void serialPortsListedOnFirstShow();

private:
};

void tst_MainWindow::initTestCase()
{
    // Runs before any window is made, so that every test sees the same application-wide settings,
    // such as the icon, font and display name that later tests read.
    SetUpApplication();
    // Logs are captured under a cache folder of the tests\' own.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_MainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    // Compared with the exact class name in the meta-object, so a widget of a derived class that
    // has its own Q_OBJECT does not match the name of its base.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    // Relative to the widget's parent, not to the window. That is why StaticText4 and StaticText6
    // can both stand at (8, 15): they have different parents.
    QTest::addColumn<QRect>("geometry");

    const QString edit = "QLineEdit", button = "QPushButton", label = "QLabel", check = "QCheckBox";
    // The linked fields hold texts of any length; the count changes at every chunk.
    const QString entry = "EntryField";
    QTest::newRow("StaticText4") << "StaticText4" << label << "ASCII" << QRect(8, 15, 34, 16);
    QTest::newRow("EdtASCII") << "EdtASCII" << entry << "" << QRect(45, 12, 474, 20);
    QTest::newRow("StaticText5") << "StaticText5" << label << "HEX" << QRect(14, 44, 22, 16);
    QTest::newRow("EdtHEX") << "EdtHEX" << entry << "" << QRect(45, 42, 474, 20);
    QTest::newRow("BtnServerSend") << "BtnServerSend" << button << "发送" << QRect(198, 71, 60, 25);
    QTest::newRow("StaticText1") << "StaticText1" << label << "端口号" << QRect(6, 75, 40, 16);
    QTest::newRow("EdtServerPort") << "EdtServerPort" << edit << "1024" << QRect(46, 72, 83, 20);
    QTest::newRow("BtnListen") << "BtnListen" << button << "侦听" << QRect(133, 71, 60, 25);
    QTest::newRow("CbReply") << "CbReply" << check << "收到数据后回送收到的数据" << QRect(331, 73, 177, 17);
    QTest::newRow("BtnClearServerLog") << "BtnClearServerLog" << button << "清空" << QRect(262, 71, 60, 25);
    QTest::newRow("StaticText8") << "StaticText8" << label << "累计接收字节数" << QRect(5, 104, 88, 16);
    QTest::newRow("EdtReceiveCount") << "EdtReceiveCount" << entry << "" << QRect(93, 101, 92, 20);
    QTest::newRow("CbShowReceiveData") << "CbShowReceiveData" << check << "显示接收到的内容"
                                       << QRect(203, 105, 126, 17);
    // From here the rows repeat the pattern for the second set of controls, whose coordinates
    // start again from the corner of their own parent.
    QTest::newRow("StaticText6") << "StaticText6" << label << "ASCII" << QRect(8, 15, 34, 16);
    QTest::newRow("EdtASCII_Client") << "EdtASCII_Client" << entry << "" << QRect(45, 12, 474, 20);
    QTest::newRow("StaticText7") << "StaticText7" << label << "HEX" << QRect(14, 44, 22, 16);
    QTest::newRow("EdtHex_Client") << "EdtHex_Client" << entry << "" << QRect(45, 42, 474, 20);
    QTest::newRow("StaticText2") << "StaticText2" << label << "IP地址" << QRect(6, 76, 40, 16);
    QTest::newRow("EdtRemoteAddress") << "EdtRemoteAddress" << edit << "" << QRect(46, 73, 133, 20);
    QTest::newRow("StaticText3") << "StaticText3" << label << "端口号" << QRect(186, 76, 40, 16);
    QTest::newRow("EdtRemotePort") << "EdtRemotePort" << edit << "1024" << QRect(229, 73, 62, 20);
    QTest::newRow("BtnSend") << "BtnSend" << button << "连接" << QRect(302, 71, 61, 25);
    QTest::newRow("BtnClientSend") << "BtnClientSend" << button << "发送" << QRect(366, 71, 61, 25);
    QTest::newRow("BtnClearClientLog") << "BtnClearClientLog" << button << "清空" << QRect(430, 71, 60, 25);
}

void tst_MainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);

    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();

    QWidget &window = *mainWindow;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The search goes through all descendants, so a control is found however deeply it is nested
    // in the pages. A wrong name gives null, and the check below then ends this row before the
    // pointer is used.
    auto *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->metaObject()->className(), kind);
    // Read as a property so that labels, buttons, check boxes and entry fields can all be checked
    // by one line, without a cast to each class.
    QCOMPARE(widget->property("text").toString(), text);
    QCOMPARE(widget->geometry(), geometry);
}

void tst_MainWindow::initialState()
{
    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();
    QWidget &window = *mainWindow;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.objectName(), QStringLiteral("FrmMain"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrova"));
    // For a top-level widget pos() includes the window frame while size() leaves it out, so these
    // two lines measure different rectangles.
    QCOMPARE(window.pos(), QPoint(263, 122));
    QCOMPARE(window.size(), QSize(536, 440));
    QCOMPARE(window.font().pointSize(), 9);

    auto *pages = control<QTabWidget>(window, "PageControl1");
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
    QCOMPARE(pages->tabText(0), QStringLiteral("TCP服务器"));
    QCOMPARE(pages->tabText(1), QStringLiteral("TCP客户端"));
    QCOMPARE(pages->tabText(2), QStringLiteral("UDP"));
    QCOMPARE(pages->widget(2)->objectName(), QStringLiteral("TabSheetUdp"));
    // The pages take the top 419 pixels and the status bar, checked further down, the remaining 21
    // of the 440.
    QCOMPARE(pages->geometry(), QRect(0, 0, 536, 419));
    for (const char *inner : {"PageControl2", "PageControl3", "PageControlUdp"}) {
        auto *logPages = control<QTabWidget>(window, inner);
        QCOMPARE(logPages->currentIndex(), 0);
        QCOMPARE(logPages->tabText(0), QStringLiteral("ASCII"));
        QCOMPARE(logPages->tabText(1), QStringLiteral("HEX"));
    }

    // The three send buttons start disabled, as there is nothing to send to yet, while the buttons
    // that listen and connect start enabled.
    QVERIFY(!control<QPushButton>(window, "BtnServerSend")->isEnabled());
    QVERIFY(!control<QPushButton>(window, "BtnClientSend")->isEnabled());
    QVERIFY(!control<QPushButton>(window, "BtnUdpSend")->isEnabled());
    QCOMPARE(control<QPushButton>(window, "BtnUdpBind")->text(), QStringLiteral("绑定"));
    QVERIFY(!control<QCheckBox>(window, "CbUdpReply")->isChecked());
    QVERIFY(control<QCheckBox>(window, "CbUdpShowReceiveData")->isChecked());
    QVERIFY(control<QPushButton>(window, "BtnListen")->isEnabled());
    QVERIFY(control<QPushButton>(window, "BtnSend")->isEnabled());
    QVERIFY(control<QCheckBox>(window, "CbShowReceiveData")->isChecked());
    QVERIFY(!control<QCheckBox>(window, "CbReply")->isChecked());
    for (const char *log :
         {"MemoASCII", "MemoHEX", "MemoASCII_Client", "MemoHex_Client", "MemoUdpASCII", "MemoUdpHEX"}) {
        auto *view = control<LogView>(window, log);
        QCOMPARE(view->toPlainText(), QString());
        // The text is read through the method and again through the Qt property, so both ways must
        // agree that a new view is empty.
        QCOMPARE(view->property("plainText").toString(), QString());
    }
    // None of the linked fields takes the focus when the window opens. tabRing relies on the same
    // start, with the focus on PageControl1.
    for (const char *edit : {"EdtASCII", "EdtHEX", "EdtASCII_Client", "EdtHex_Client"})
        QVERIFY(control<EntryField>(window, edit)->hasFocus() == false);

    auto *statusBar = control<TStatusBar>(window, "StatusBar");
    QCOMPARE(statusBar->geometry(), QRect(0, 419, 536, 21));
    auto *panel0 = control<QLabel>(window, "StatusPanel0");
    auto *panel1 = control<QLabel>(window, "StatusPanel1");
    QCOMPARE(panel0->text(), QString());
    QCOMPARE(panel1->text(), QString());
    // Half of the bar's 536 pixels.
    QCOMPARE(panel0->width(), 268);
    // QRect::right() is left + width - 1, the last pixel inside. The second panel must therefore
    // end at 535 in a bar 536 wide, leaving no gap at the edge.
    QCOMPARE(panel1->geometry().right(), statusBar->width() - 1);
    // Each panel says, on hovering, which page it belongs to.
    QCOMPARE(panel0->toolTip(), QStringLiteral("TCP服务器页的状态"));
    QCOMPARE(panel1->toolTip(), QStringLiteral("TCP客户端页的状态"));
    // The status bar has the system's status-bar font, not the window's.
    QVERIFY(window.font() != QApplication::font("QStatusBar"));
    QCOMPARE(statusBar->font(), QApplication::font("QStatusBar"));
    QCOMPARE(panel0->font(), QApplication::font("QStatusBar"));

    // These are not widgets, so they are looked up as plain QObjects. Only their presence under
    // these names is checked, not their class.
    QVERIFY(window.findChild<QObject *>("ServerSocket"));
    QVERIFY(window.findChild<QObject *>("ClientSocket"));
    QVERIFY(window.findChild<QObject *>("UdpSocket"));
}

void tst_MainWindow::resizeRule_data()
{
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<bool>("clientPageShown");
    // Expected width of EdtASCII and EdtHEX, which is the client width less 62: 792 gives 730 and
    // 292 gives 230, just as the window's initial 536 gives 474.
    QTest::addColumn<int>("fieldWidth");
    // Half the client width, rounded down. For 537 the first panel gets 268 and the second the
    // remaining 269, which the odd row is there to check.
    QTest::addColumn<int>("panel0Width");

    // The client area is the outer width less the frame's 8 pixels.
    QTest::newRow("outer 800") << 792 << false << 730 << 396;
    QTest::newRow("outer 300") << 292 << false << 230 << 146;
    QTest::newRow("odd bar width") << 537 << false << 475 << 268;
    // Same numbers as the first row: the fields of the server page must follow the new width even
    // while another page covers them.
    QTest::newRow("client page shown") << 792 << true << 730 << 396;
}

void tst_MainWindow::resizeRule()
{
    QFETCH(int, clientWidth);
    QFETCH(bool, clientPageShown);
    QFETCH(int, fieldWidth);
    QFETCH(int, panel0Width);

    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();

    QWidget &window = *mainWindow;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (clientPageShown)
        control<QTabWidget>(window, "PageControl1")->setCurrentIndex(1);
    // Only the width changes; 440 is the height the window starts with.
    window.resize(clientWidth, 440);
    // The new size may reach the children through later events, so this first check retries while
    // the event loop runs. Once it holds, the rest are compared at once.
    QTRY_COMPARE(control<EntryField>(window, "EdtASCII")->width(), fieldWidth);
    QCOMPARE(control<EntryField>(window, "EdtHEX")->width(), fieldWidth);
    // The client page's fields keep their initial 474 in every row, including the one where their
    // page is the one shown.
    QCOMPARE(control<EntryField>(window, "EdtASCII_Client")->width(), 474);
    QCOMPARE(control<EntryField>(window, "EdtHex_Client")->width(), 474);
    QCOMPARE(control<TStatusBar>(window, "StatusBar")->width(), clientWidth);
    QCOMPARE(control<QLabel>(window, "StatusPanel0")->width(), panel0Width);
    auto *panel1 = control<QLabel>(window, "StatusPanel1");
    // The second panel starts exactly where the first ends and runs to the bar's last pixel, so
    // the two neither overlap nor leave a gap.
    QCOMPARE(panel1->geometry().left(), panel0Width);
    QCOMPARE(panel1->geometry().right(), clientWidth - 1);
}

void tst_MainWindow::showSelectsServerPage()
{
    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();
    QWidget &window = *mainWindow;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *pages = control<QTabWidget>(window, "PageControl1");
    pages->setCurrentIndex(1);
    window.hide();
    window.show();
    // Compared without waiting, so the return to the first page has to happen within show() itself
    // and not in a later event.
    QCOMPARE(pages->currentIndex(), 0);
}

void tst_MainWindow::handlerFailureShowsReport()
{
    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();
    QWidget &window = *mainWindow;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Must exist before the first failure: it records each box and lets the code go on, where a
    // modal box would otherwise wait for a user.
    MessageBoxCatcher catcher;
    // No failure leaves the guard: it is caught and shown, once.
    const auto nothing = [] {};
    // Checked at compile time. The noexcept operator only inspects the call and does not run it,
    // so no box is counted for this line.
    static_assert(noexcept(Guarded(nothing)));
    Guarded([] { throw EConvertError(QStringLiteral("'$4G' is not a valid integer value")); });
    // The exact count shows that the failure was reported once. It also guards the lines below,
    // since a failed QCOMPARE returns from the test before boxes[0] is read.
    QCOMPARE(catcher.boxes.size(), 1);
    // The message was thrown without a full stop and is shown with one, so the stop is added on
    // the way to the box.
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("'$4G' is not a valid integer value."));
    QCOMPARE(catcher.boxes[0].caption, QStringLiteral("KestrovaGPRS测试"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(catcher.boxes[0].buttons, 1);

    // A failure that is not one of ours is reported the same way.
    Guarded([] { throw std::runtime_error("out of range"); });
    // The catcher keeps the earlier box, so the second report is found at index 1.
    QCOMPARE(catcher.boxes.size(), 2);
    QCOMPARE(catcher.boxes[1].text, QStringLiteral("out of range."));
    // The window goes on working.
    QVERIFY(window.isVisible());
}

void tst_MainWindow::titlesAndIcon()
{
    // Qt appends a set application display name to every window's title on
    // a desktop ("Kestrova — …"): it stays unset, so Qt falls back to the
    // application's name.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());

    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();

    QWidget &window = *mainWindow;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Read from the native window's object, where initialState reads the widget's own title.
    QCOMPARE(window.windowHandle()->title(), QStringLiteral("Kestrova"));
    const QList<QSize> sizes{QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(256, 256)};
    // Lists are equal only if they have the same length and order, so an extra, missing or
    // reordered size fails here.
    QCOMPARE(QApplication::windowIcon().availableSizes(), sizes);
    QCOMPARE(window.windowIcon().availableSizes(), sizes);

    // Each box's title is its caption, and its button reads in Chinese.
    MessageBoxCatcher catcher;
    // Two kinds of box are tried: one built directly, as a caller would, and one made by the
    // report helper. The catcher holds them in that order, which the indexes below rely on.
    QMessageBox report(QMessageBox::Critical, QStringLiteral("出错提示"), QStringLiteral("请输入有效的端口号！"),
                       QMessageBox::Ok);
    report.exec();
    ShowDefaultErrorReport(QStringLiteral("failed"));
    QCOMPARE(catcher.boxes.size(), 2);
    QCOMPARE(catcher.boxes[0].caption, QStringLiteral("出错提示"));
    QCOMPARE(catcher.boxes[1].caption, QStringLiteral("KestrovaGPRS测试"));
    for (const MessageBoxCatcher::Box &box : std::as_const(catcher.boxes))
        QCOMPARE(box.okText, QStringLiteral("确定"));
}

void tst_MainWindow::logViewsScrollAndWrap()
{
    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();
    QWidget &window = *mainWindow;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Each log view always has both scroll bars and starts unwrapped; its
    // context menu's "自动换行" wraps that view alone.
    const QStringList logs{"MemoASCII", "MemoHEX", "MemoASCII_Client", "MemoHex_Client", "MemoUdpASCII", "MemoUdpHEX"};
    // A separate first pass, so that every view is checked in its initial state before the second
    // loop starts to toggle any of them.
    for (const QString &name : logs) {
        auto *view = window.findChild<LogView *>(name);
        QVERIFY(view);
        QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!view->wordWrap());
    }
    for (const QString &name : logs) {
        auto *view = window.findChild<LogView *>(name);
        const QList<QAction *> actions = view->actions();
        // The action is recognised by its visible text, so a change to that wording must be made
        // here too.
        const auto wrap = std::find_if(actions.begin(), actions.end(), [](const QAction *action) {
            return action->text() == QStringLiteral("自动换行");
        });
        // Ends the test before the iterator is dereferenced when no action has that text.
        QVERIFY(wrap != actions.end());
        (*wrap)->trigger();
        // After the trigger, wordWrap() must be true for the view named and false for the other
        // five, which is what comparing with other == name asks in one line.
        for (const QString &other : logs)
            QCOMPARE(window.findChild<LogView *>(other)->wordWrap(), other == name);
        (*wrap)->trigger();
        // The second trigger takes the wrapping off again. The next round needs this, as it
        // expects no view but its own to be wrapped.
        QVERIFY(!view->wordWrap());
    }
}

namespace {

// The control that has the keyboard focus: a page control for its tab bar.
QString focusedControl()
{
    // Null when no widget of this application has the focus. The empty name returned then fails
    // the caller's comparison rather than crashing.
    QWidget *focused = QApplication::focusWidget();
    if (!focused)
        return QString();
    // A tab widget hands the keyboard focus to its inner tab bar. The object name the tests know
    // belongs to the tab widget, the bar's parent.
    if (qobject_cast<QTabBar *>(focused))
        focused = focused->parentWidget();
    return focused->objectName();
}

} // namespace

void tst_MainWindow::tabRing_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("logPage");
    QTest::addColumn<bool>("sendEnabled");
    QTest::addColumn<bool>("forward");
    // The controls Tab visits after PageControl1, in order, before it comes back.
    QTest::addColumn<QStringList>("ring");

    // Each page's order is split in two at the place of its send button. Tab skips a disabled
    // button, so the button's name is put between head and tail only in rows that enable it.
    const QStringList serverHead{"EdtASCII", "EdtHEX"};
    const QStringList serverTail{"EdtServerPort",   "BtnListen",         "CbReply",     "BtnClearServerLog",
                                 "EdtReceiveCount", "CbShowReceiveData", "PageControl2"};
    const QStringList clientHead{"EdtASCII_Client", "EdtHex_Client", "EdtRemoteAddress", "EdtRemotePort", "BtnSend"};
    const QStringList clientTail{"BtnClearClientLog", "PageControl3"};
    const QStringList udpHead{"EdtUdpASCII", "EdtUdpHEX",  "EdtUdpPort",          "BtnUdpBind",
                              "BtnUdpClear", "CbUdpReply", "EdtUdpRemoteAddress", "EdtUdpRemotePort"};
    const QStringList udpTail{"EdtUdpReceiveCount", "EdtUdpDropCount", "CbUdpShowReceiveData", "PageControlUdp"};
    // Every case is added for both directions with the ring written in forward order; tabRing
    // turns it round for Shift+Tab.
    for (const bool forward : {true, false}) {
        const char *direction = forward ? "tab" : "shift+tab";
        QTest::addRow("server, %s", direction)
            << 0 << 0 << false << forward << serverHead + serverTail + QStringList{"MemoASCII"};
        QTest::addRow("server, send enabled, hex log, %s", direction)
            << 0 << 1 << true << forward
            << serverHead + QStringList{"BtnServerSend"} + serverTail + QStringList{"MemoHEX"};
        // Log page 2 is the third tab, after ASCII and HEX. It holds a list in place of a log, so
        // the ring ends with that list's name.
        QTest::addRow("server, connections list, %s", direction)
            << 0 << 2 << false << forward << serverHead + serverTail + QStringList{"ConnectionsView"};
        QTest::addRow("client, %s", direction)
            << 1 << 0 << false << forward << clientHead + clientTail + QStringList{"MemoASCII_Client"};
        QTest::addRow("client, send enabled, hex log, %s", direction)
            << 1 << 1 << true << forward
            << clientHead + QStringList{"BtnClientSend"} + clientTail + QStringList{"MemoHex_Client"};
        QTest::addRow("udp, %s", direction)
            << 2 << 0 << false << forward << udpHead + udpTail + QStringList{"MemoUdpASCII"};
        QTest::addRow("udp, send enabled, hex log, %s", direction)
            << 2 << 1 << true << forward << udpHead + QStringList{"BtnUdpSend"} + udpTail + QStringList{"MemoUdpHEX"};
        QTest::addRow("udp, sources list, %s", direction)
            << 2 << 2 << false << forward << udpHead + udpTail + QStringList{"UdpSourcesView"};
        // Page 4 is reached by four presses of the right arrow. The log page and send values have
        // no effect on this ring, since tabRing applies them to the other pages' controls only.
        QTest::addRow("serial, %s", direction)
            << 4 << 0 << false << forward << QStringList{"EdtSerialASCII",        "EdtSerialHEX",
                                                         "CmbSerialPort",         "CmbBaudRate",
                                                         "BtnSerialOpen",         "BtnSerialClear",
                                                         "CmbDataBits",           "CmbParity",
                                                         "CmbStopBits",           "CmbFlowControl",
                                                         "EdtFrameGap",           "CbReopen",
                                                         "EdtSerialReceiveCount", "CbSerialShowReceiveData",
                                                         "CbSerialReply",         "PageControlSerial",
                                                         "MemoSerialASCII"};
    }
}

void tst_MainWindow::tabRing()
{
    QFETCH(int, page);
    QFETCH(int, logPage);
    QFETCH(bool, sendEnabled);
    QFETCH(bool, forward);
    QFETCH(QStringList, ring);

    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();

    QWidget &window = *mainWindow;
    window.show();
    // Waits for the window to be active, not merely exposed as in other tests, because keyboard
    // focus is given only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(focusedControl(), QStringLiteral("PageControl1"));

    // The row's log page and send state are applied to all three pages alike. Only the page then
    // shown affects the ring, so the test needs no case for each page.
    control<QTabWidget>(window, "PageControl2")->setCurrentIndex(logPage);
    control<QTabWidget>(window, "PageControl3")->setCurrentIndex(logPage);
    // Enabled by hand, without a connection: the test is about the tab order, not about when
    // sending is possible.
    control<QPushButton>(window, "BtnServerSend")->setEnabled(sendEnabled);
    control<QPushButton>(window, "BtnClientSend")->setEnabled(sendEnabled);
    control<QTabWidget>(window, "PageControlUdp")->setCurrentIndex(logPage);
    control<QPushButton>(window, "BtnUdpSend")->setEnabled(sendEnabled);
    // The arrow keys on the focused tab bar change pages; the focus stays.
    for (int i = 0; i < page; ++i)
        QTest::keyClick(window.windowHandle(), Qt::Key_Right);
    QCOMPARE(control<QTabWidget>(window, "PageControl1")->currentIndex(), page);
    QCOMPARE(focusedControl(), QStringLiteral("PageControl1"));

    // The start is added as the last stop, which proves that the ring closes and that no further
    // control lies between its end and PageControl1.
    ring.append(QStringLiteral("PageControl1"));
    // Reverses everything but that last stop. A ring A, B, PageControl1 becomes B, A,
    // PageControl1: going backwards from the tab bar, the last control comes first and the walk
    // still ends at the start.
    if (!forward)
        std::reverse(ring.begin(), ring.end() - 1);
    // as_const keeps the loop from detaching the list, which a range-for over a non-const Qt
    // container may do.
    for (const QString &expected : std::as_const(ring)) {
        if (forward)
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        else
            QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        // Checked after every key press, so a failure names the first control out of order.
        QCOMPARE(focusedControl(), expected);
    }
}

void tst_MainWindow::signalEndsTheProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// The program runs as a process of its own, because a signal that ends it would otherwise end the
// tests. It must not be sent too early: until a handler is in place, the default action of these
// three signals is to kill the process.
void tst_MainWindow::signalEndsTheProgram()
{
    QFETCH(int, signal);
    // Destroying a QProcess kills a program still running, so a check that fails below leaves none
    // behind.
    QProcess program;
    // Passes the program's error output on to that of the test, so its messages can be read beside
    // the result.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(KESTROVA_EXECUTABLE), QStringList());
    QVERIFY(program.waitForStarted());

    // Ready once the program catches the signal.
    QTRY_VERIFY_WITH_TIMEOUT(catchesSignal(program.processId(), signal), 10000);

    // The window closes as by its close button, and the program ends normally.
    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(10000));
    // On Unix a process killed by a signal it does not handle is reported as CrashExit. NormalExit
    // with code 0 therefore shows that the program caught the signal and returned by itself.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void tst_MainWindow::signalClosesOpenBox()
{
    const std::unique_ptr<QWidget> window = CreateMainWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Must be in place before SIGTERM is raised, or the signal would end the test process.
    // Declared after the window it points to, it is destroyed before it.
    CloseOnSignals closeOnSignals(window.get());

    // The signal comes while a box is open, running a loop of its own: one
    // of no parent, as at start-up, before the window is active. One left
    // open is closed after a while, so that the test goes on.
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    // Fires within the box's own event loop, so it works while exec() is still blocking this
    // function.
    QTimer rescue;
    rescue.setSingleShot(true);
    connect(&rescue, &QTimer::timeout, this, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    rescue.start(3000);
    QElapsedTimer open;
    open.start();
    QMessageBox report(QMessageBox::Critical, QStringLiteral("出错提示"), QStringLiteral("请输入有效的端口号！"),
                       QMessageBox::Ok);
    // Blocks until the box closes. The zero-delay timer set above fires only once this loop runs,
    // which is how the signal comes while the box is open.
    report.exec();
    // The limit is the rescue timer's delay, so a box closed well before it was closed by the
    // signal. The time taken is printed on failure.
    QVERIFY2(open.elapsed() < 3000, qPrintable(QString::number(open.elapsed())));
    // The signal must close the window behind the box as well, not just the box on top.
    QVERIFY(!window->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

namespace {

// Threads of this process by the name they gave themselves.
int threadsNamed(const QString &name)
{
    int count = 0;
    // Linux keeps one directory here per thread, named by its id, with the thread's name in the
    // file comm.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // The name ends with a newline, hence the trimming. Linux keeps at most 15 characters,
        // which "capture-janitor" just fits; a longer name would be cut and never match. A thread
        // that ends after the listing has no file to open and is not counted.
        if (comm.open(QIODevice::ReadOnly) && QString::fromLatin1(comm.readAll()).trimmed() == name)
            ++count;
    }
    return count;
}

} // namespace

// An idle window keeps no thread for its logs; the first bytes logged
// start a writer, the first clear the thread that removes what it leaves,
// and logging goes on as ever.
void tst_MainWindow::capturesStartTheirThreadsOnFirstUse()
{
    WindowFixture fixture;
    QVERIFY(fixture.openWindow());
    // The count covers the whole process, so threads left over from an earlier test's window would
    // fail this too.
    QCOMPARE(threadsNamed(QStringLiteral("capture-writer")), 0);
    QCOMPARE(threadsNamed(QStringLiteral("capture-janitor")), 0);

    // Listening before the client page connects, as the port to connect to is taken from it.
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns);
    QVERIFY(peer.listening);
    fixture.connectClientPage(peer.port());
    // Waits until the connection has been accepted, since connection() is dereferenced below to
    // send.
    QTRY_VERIFY(peer.connection());
    auto *log = fixture.control<LogView>("MemoASCII_Client");
    QVERIFY(peer.connection()->send("AB"));
    QTRY_COMPARE(log->toPlainText(), QStringLiteral("AB"));
    // Retried because a thread starts and names itself on its own time, possibly after the text is
    // already in the view.
    QTRY_COMPARE(threadsNamed(QStringLiteral("capture-writer")), 1);

    fixture.control<QPushButton>("BtnClearClientLog")->click();
    // Compared at once: the view has to be empty by the time the click returns, whatever the
    // clean-up thread still has to do.
    QCOMPARE(log->toPlainText(), QString());
    QTRY_COMPARE(threadsNamed(QStringLiteral("capture-janitor")), 1);
    QVERIFY(peer.connection()->send("C"));
    // Only "C", not "ABC": the cleared bytes must not come back when new ones arrive.
    QTRY_COMPARE(log->toPlainText(), QStringLiteral("C"));
    // Still exactly one writer, so clearing the log must not leave a second one running beside the
    // first.
    QTRY_COMPARE(threadsNamed(QStringLiteral("capture-writer")), 1);
    fixture.closeWindow();
}

// The serial page reads the system's ports, and watches /dev, only once
// it is first seen; then its list holds them all.
void tst_MainWindow::serialPortsListedOnFirstShow()
{
    WindowFixture fixture;
    QVERIFY(fixture.openWindow());
    // The port list is a child object of the window, so finding none shows that it has not been
    // created yet.
    QVERIFY(!fixture.window()->findChild<SerialPortList *>());
    auto *ports = fixture.control<QComboBox>("CmbSerialPort");
    QCOMPARE(ports->count(), 0);

    // Chosen by the page's widget and not by its index, so this test does not depend on the order
    // of the tabs.
    fixture.control<QTabWidget>("PageControl1")->setCurrentWidget(fixture.control<QWidget>("TabSheetSerial"));
    // Checked without waiting, so the list must be created while the page is being shown. The same
    // goes for filling the combo box below.
    QVERIFY(fixture.window()->findChild<SerialPortList *>());
    // Compared with the ports of the machine running the test. With no ports both sides are 0, and
    // the check still holds.
    QCOMPARE(ports->count(), SerialPortList::current().size());
    // Filling the list must not pick a port: none is shown as chosen until the user selects one.
    QCOMPARE(ports->currentText(), QString());
    fixture.closeWindow();
}

// Supplies main(), which creates the application object and then runs the slots, so
// SetUpApplication already has an application to work on. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
