#include "Application.h"
#include "EncodingMenu.h"
#include "LogView.h"
#include "MainWindow.h"
#include "ViewSettingsStore.h"
#include "WindowFixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <memory>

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

private:
    static QAction *switchOf(const QWidget &window, const QString &view, const QString &text);
    static std::unique_ptr<QWidget> openWindow();
};

namespace {

const QStringList kViews = {"MemoASCII", "MemoHEX", "MemoASCII_Client", "MemoHex_Client", "MemoUdpASCII", "MemoUdpHEX"};

} // namespace

void tst_ViewSettings::initTestCase()
{
    SetUpApplication();
    QStandardPaths::setTestModeEnabled(true);
}

void tst_ViewSettings::init()
{
    QFile::remove(ViewSettingsStore::path());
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
    // The spec's controls start as always.
    QCOMPARE(window->findChild<QWidget *>(QStringLiteral("BtnServerSend"))->isEnabled(), false);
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

QTEST_MAIN(tst_ViewSettings)
#include "tst_viewsettings.moc"
