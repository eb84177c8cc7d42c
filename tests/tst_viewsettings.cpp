#include "AddressHistory.h"
#include "Application.h"
#include "EncodingMenu.h"
#include "LogView.h"
#include "MainWindow.h"
#include "UnusedPort.h"
#include "ViewSettingsStore.h"
#include "WindowFixture.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <sys/stat.h>

// The log views' switches and 编码 are kept between runs, each view's on
// its own; a first start, without the file, starts every view as always,
// and a file that cannot be read is kept byte for byte, said so in the
// text logs, and never written over.
class tst_ViewSettings final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void remembered_data();
    void remembered();
    void damagedFileKept_data();
    void damagedFileKept();
    void disabledSwitchStaysOff();
    void addressesRemembered();
    void damagedAddressesKept();
    void fifoInItsPlaceNeverWaitedOn();

private:
    static QAction *switchOf(const QWidget &window, const QString &view, const QString &text);
    static std::unique_ptr<QWidget> openWindow();
};

namespace {

const QStringList kViews = {"MemoASCII",  "MemoHEX",        "MemoASCII_Client", "MemoHex_Client",  "MemoUdpASCII",
                            "MemoUdpHEX", "MemoRelayASCII", "MemoRelayHEX",     "MemoSerialASCII", "MemoSerialHEX"};

} // namespace

void tst_ViewSettings::initTestCase()
{
    SetUpApplication();
    QStandardPaths::setTestModeEnabled(true);
}

void tst_ViewSettings::init()
{
    QFile::remove(ViewSettingsStore::path());
    QFile::remove(AddressHistory::path());
}

QAction *tst_ViewSettings::switchOf(const QWidget &window, const QString &view, const QString &text)
{
    for (QAction *action : control<LogView>(window, qPrintable(view))->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

std::unique_ptr<QWidget> tst_ViewSettings::openWindow()
{
    auto window = CreateMainWindow();
    window->show();
    return QTest::qWaitForWindowExposed(window.get()) ? std::move(window) : nullptr;
}

void tst_ViewSettings::remembered_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("switchText");
    // The page's other view follows "显示时间", "显示来源" and
    // "显示发送的数据" as it always does.
    QTest::addColumn<QString>("alsoOn");
    QTest::newRow("time") << "MemoASCII"
                          << "显示时间"
                          << "MemoHEX";
    QTest::newRow("source") << "MemoUdpHEX"
                            << "显示来源"
                            << "MemoUdpASCII";
    QTest::newRow("wrap") << "MemoASCII_Client"
                          << "自动换行"
                          << "";
    QTest::newRow("blanks") << "MemoHex_Client"
                            << "字节间加空格"
                            << "";
    QTest::newRow("sent") << "MemoUdpASCII"
                          << "显示发送的数据"
                          << "MemoUdpHEX";
    QTest::newRow("relay time") << "MemoRelayHEX"
                                << "显示时间"
                                << "MemoRelayASCII";
    QTest::newRow("serial wrap") << "MemoSerialASCII"
                                 << "自动换行"
                                 << "";
    QTest::newRow("events") << "MemoASCII_Client"
                            << "显示连接事件"
                            << "MemoHex_Client";
}

void tst_ViewSettings::remembered()
{
    QFETCH(QString, view);
    QFETCH(QString, switchText);
    QFETCH(QString, alsoOn);
    {
        const auto window = openWindow();
        QVERIFY(window);
        for (const QString &name : kViews) {
            QAction *action = switchOf(*window, name, switchText);
            QVERIFY(!action || !action->isChecked());
        }
        switchOf(*window, view, switchText)->trigger();
        control<LogView>(*window, qPrintable(view))->encodingMenu()->setEncoding(TextEncoding::Utf8);
        QTRY_VERIFY(QFile::exists(ViewSettingsStore::path()));
        QTest::qWait(0);
        window->close();
    }
    const auto window = openWindow();
    QVERIFY(window);
    for (const QString &name : kViews) {
        QAction *action = switchOf(*window, name, switchText);
        QVERIFY2(!action || action->isChecked() == (name == view || name == alsoOn), qPrintable(name));
        const TextEncoding encoding = control<LogView>(*window, qPrintable(name))->encoding();
        QCOMPARE(encoding, name == view ? TextEncoding::Utf8 : TextEncoding::Gbk);
    }
    // Through the switch's effect, not its mark alone.
    if (switchText == QStringLiteral("自动换行"))
        QVERIFY(control<LogView>(*window, qPrintable(view))->wordWrap());
    // The page's own controls start as they always do.
    QCOMPARE(window->findChild<QWidget *>(QStringLiteral("BtnServerSend"))->isEnabled(), false);
}

// A switch a page has disabled for good (the serial page's 显示连接事件)
// takes no remembered mark, nor from the page's other view.
void tst_ViewSettings::disabledSwitchStaysOff()
{
    {
        QFile file(ViewSettingsStore::path());
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"MemoSerialASCII": {"显示连接事件": true}, "MemoSerialHEX": {"显示连接事件": true},
                      "MemoASCII_Client": {"显示连接事件": true}})");
    }
    const auto window = openWindow();
    QVERIFY(window);
    const QString events = QStringLiteral("显示连接事件");
    QVERIFY(!switchOf(*window, "MemoSerialASCII", events)->isChecked());
    QVERIFY(!switchOf(*window, "MemoSerialHEX", events)->isChecked());
    QVERIFY(!control<LogView>(*window, "MemoSerialASCII")->connectionEventsShown());
    QVERIFY(switchOf(*window, "MemoASCII_Client", events)->isChecked());
}

void tst_ViewSettings::damagedFileKept_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("{\"MemoASCII\": {\"显示时间\": tru");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
}

void tst_ViewSettings::damagedFileKept()
{
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(QFileInfo(ViewSettingsStore::path()).path()));
    {
        QFile file(ViewSettingsStore::path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const auto window = openWindow();
    QVERIFY(window);
    for (const char *name : {"MemoASCII", "MemoASCII_Client", "MemoUdpASCII"}) {
        const QString text = control<LogView>(*window, name)->toPlainText();
        QVERIFY2(text.startsWith(QStringLiteral("视图设置文件无法读取，已保留原样")), qPrintable(text));
        QVERIFY(text.contains(QDir::toNativeSeparators(ViewSettingsStore::path())));
    }
    QVERIFY(control<LogView>(*window, "MemoHEX")->toPlainText().isEmpty());
    QVERIFY(!switchOf(*window, "MemoASCII", QStringLiteral("显示时间"))->isChecked());
    switchOf(*window, "MemoASCII", QStringLiteral("显示时间"))->trigger();
    // Long enough for a write that would come.
    QTest::qWait(100);
    QFile file(ViewSettingsStore::path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

namespace {

QStringList completions(const QWidget &window)
{
    QStringList list;
    const QAbstractItemModel *model = control<QLineEdit>(window, "EdtRemoteAddress")->completer()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        list.append(model->index(row, 0).data().toString());
    return list;
}

} // namespace

void tst_ViewSettings::addressesRemembered()
{
    const quint16 port = unusedPort();
    QStringList expected;
    {
        const auto window = openWindow();
        QVERIFY(window);
        control<QTabWidget>(*window, "PageControl1")->setCurrentIndex(1);
        auto *address = control<QLineEdit>(*window, "EdtRemoteAddress");
        const QRect geometry = address->geometry();
        auto *connect = control<QPushButton>(*window, "BtnSend");
        control<QLineEdit>(*window, "EdtRemotePort")->setText(QString::number(port));
        // Twelve addresses, the third again at the end: refused at once,
        // nothing listens there.
        QStringList typed;
        for (int i = 1; i <= 12; ++i)
            typed.append(QStringLiteral("127.0.0.%1").arg(i));
        typed.append(QStringLiteral("127.0.0.3"));
        for (const QString &text : typed) {
            address->setText(text);
            QTest::mouseClick(connect, Qt::LeftButton);
            QTRY_COMPARE(connect->text(), QStringLiteral("连接"));
            expected.removeAll(text);
            expected.prepend(text);
        }
        expected = expected.mid(0, AddressHistory::Kept);
        QCOMPARE(completions(*window), expected);
        QCOMPARE(address->geometry(), geometry);
        // Offered as they are typed, below the field.
        address->setFocus();
        address->clear();
        QTest::keyClicks(address, QStringLiteral(".1"));
        QTRY_VERIFY(address->completer()->popup()->isVisible());
        QCOMPARE(address->completer()->completionCount(), 3); // .12, .11 and .10
        QCOMPARE(address->geometry(), geometry);
        window->close();
    }
    const auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(completions(*window), expected);
}

void tst_ViewSettings::damagedAddressesKept()
{
    const QByteArray content = "{\"127.0.0.1\"";
    QVERIFY(QDir().mkpath(QFileInfo(AddressHistory::path()).path()));
    {
        QFile file(AddressHistory::path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const auto window = openWindow();
    QVERIFY(window);
    QVERIFY(completions(*window).isEmpty());
    QVERIFY(control<LogView>(*window, "MemoASCII_Client")
                ->toPlainText()
                .startsWith(QStringLiteral("地址记录文件无法读取，已保留原样")));
    control<QTabWidget>(*window, "PageControl1")->setCurrentIndex(1);
    control<QLineEdit>(*window, "EdtRemoteAddress")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>(*window, "EdtRemotePort")->setText(QString::number(unusedPort()));
    auto *connect = control<QPushButton>(*window, "BtnSend");
    QTest::mouseClick(connect, Qt::LeftButton);
    QTRY_COMPARE(connect->text(), QStringLiteral("连接"));
    QCOMPARE(completions(*window), QStringList({"127.0.0.1"}));
    QFile file(AddressHistory::path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

QTEST_MAIN(tst_ViewSettings)
void tst_ViewSettings::fifoInItsPlaceNeverWaitedOn()
{
    // A FIFO where the file should be: the window opens at once (a blocking
    // read would wait for a writer for ever), says why, and leaves it there.
    QVERIFY(QDir().mkpath(QFileInfo(ViewSettingsStore::path()).path()));
    QVERIFY(::mkfifo(QFile::encodeName(ViewSettingsStore::path()).constData(), 0600) == 0);
    const auto removeFifo = qScopeGuard([] { QFile::remove(ViewSettingsStore::path()); });
    const auto window = openWindow();
    QVERIFY(window);
    const QString text = control<LogView>(*window, "MemoASCII")->toPlainText();
    QVERIFY2(text.startsWith(QStringLiteral("视图设置文件无法读取，已保留原样")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("不是普通文件")));
    QVERIFY(QFileInfo(ViewSettingsStore::path()).isFile() == false);
    QVERIFY(QFileInfo::exists(ViewSettingsStore::path()));
}

#include "tst_viewsettings.moc"
