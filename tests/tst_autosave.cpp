#include "AcceptedClients.h"
#include "Application.h"
#include "EntryField.h"
#include "LogAutoSave.h"
#include "LogView.h"
#include "MessageBoxCatcher.h"
#include "PtyPair.h"
#include "RotatingFile.h"
#include "SerialLink.h"
#include "SerialPage.h"
#include "ServerSocket.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>

// A log view's "自动保存…": from the moment it starts, what the view takes
// in is appended to the file as it arrives (the lines as shown, or the
// bytes received), a new file is started at the size chosen and only so
// many are kept; the same action stops it, and a disk that fails stops it
// with one line in the log and the page's status.
class tst_AutoSave final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void appendsAndRotates_data();
    void appendsAndRotates();
    void actionAsksAndStarts();
    void sameActionStops();
    void rotatesWithinABatch();
    void failureStops_data();
    void failureStops();
    void serialLogsInTheirEncoding();

private:
    // Listens on the server page and connects a client to it.
    void listenAndConnect();
    // Sends lines from the client, one chunk each, and waits until the
    // views have each and their auto-saves have written it.
    void sendLines(int count, int length);
    QByteArray kept(const QString &path, int files) const;

    WindowFixture m_fixture;
    std::unique_ptr<LoopbackClient> m_client;
    LogView *m_text = nullptr;
    LogView *m_hex = nullptr;
    QByteArray m_sent;
};

void tst_AutoSave::initTestCase()
{
    SetUpApplication();
    QStandardPaths::setTestModeEnabled(true);
}

void tst_AutoSave::init()
{
    QVERIFY(m_fixture.openWindow());
    m_text = m_fixture.control<LogView>("MemoASCII");
    m_hex = m_fixture.control<LogView>("MemoHEX");
    m_sent.clear();
}

void tst_AutoSave::cleanup()
{
    m_client.reset();
    m_fixture.closeWindow();
}

void tst_AutoSave::listenAndConnect()
{
    m_fixture.control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(m_fixture.control<QPushButton>("BtnListen"), Qt::LeftButton);
    auto *server = m_fixture.control<TServerSocket>("ServerSocket");
    QVERIFY(server->Active());
    m_client = connectClient(*server, server->LocalPort());
    QVERIFY(m_client);
}

void tst_AutoSave::sendLines(int count, int length)
{
    for (int i = 0; i < count; ++i) {
        QByteArray line = QByteArray::number(i).rightJustified(length, '.') + "\r\n";
        m_sent += line;
        m_client->write(line);
        // One chunk a line: the page reads each before the next comes.
        QTRY_COMPARE(m_fixture.control<EntryField>("EdtReceiveCount")->text(), QString::number(m_sent.size()));
        // Written before the next comes: a batch a line, each a chance to
        // start a new file.
        QTRY_VERIFY(m_text->autoSave()->isIdle() && m_hex->autoSave()->isIdle());
    }
}

QByteArray tst_AutoSave::kept(const QString &path, int files) const
{
    QByteArray all;
    for (int index = files - 1; index >= 0; --index) {
        QFile file(RotatingFile::nameOf(path, index));
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

void tst_AutoSave::appendsAndRotates_data()
{
    QTest::addColumn<bool>("hexView");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("files");
    QTest::newRow("text, one file") << false << false << qint64(100) * 1024 * 1024 << 10;
    QTest::newRow("text, rotated") << false << false << qint64(300) << 3;
    QTest::newRow("hex, rotated") << true << false << qint64(500) << 4;
    QTest::newRow("raw, rotated") << false << true << qint64(200) << 2;
    QTest::newRow("raw, one kept") << true << true << qint64(100) << 1;
}

void tst_AutoSave::appendsAndRotates()
{
    QFETCH(bool, hexView);
    QFETCH(bool, raw);
    QFETCH(qint64, fileSize);
    QFETCH(int, files);
    listenAndConnect();
    // What came before auto-save started is not saved.
    sendLines(3, 8);
    LogView *view = hexView ? m_hex : m_text;
    const QString before = view->toPlainText();
    const QByteArray sentBefore = m_sent;

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("auto.log"));
    view->autoSave()->start(
        {path, raw ? LogSaveRequest::Content::Raw : LogSaveRequest::Content::Shown, fileSize, files});
    QVERIFY(view->autoSave()->action()->isChecked());
    sendLines(40, 20);

    QByteArray expected;
    if (raw) {
        expected = m_sent.mid(sentBefore.size());
    } else {
        const QString after = view->toPlainText();
        QVERIFY(after.startsWith(before + QLatin1Char('\n')));
        expected = after.mid(before.size() + 1).toUtf8() + '\n';
    }
    const QByteArray all = kept(path, files);
    // Files beyond the count kept are gone; those kept end with what came last.
    QVERIFY(!QFile::exists(RotatingFile::nameOf(path, files)));
    QVERIFY2(expected.endsWith(all), all.constData());
    if (fileSize > expected.size()) {
        QCOMPARE(all, expected);
    } else {
        for (int index = 0; index < files; ++index)
            QVERIFY2(QFile::exists(RotatingFile::nameOf(path, index)), qPrintable(RotatingFile::nameOf(path, index)));
        for (int index = 1; index < files; ++index)
            QVERIFY(QFileInfo(RotatingFile::nameOf(path, index)).size() >= fileSize);
    }
}

// The action asks for the file, what to write and the files' size and
// count (100 MB and 10 at first), and starts once answered.
void tst_AutoSave::actionAsksAndStarts()
{
    listenAndConnect();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("asked.log"));
    QAction *action = m_hex->findChild<QAction *>(QStringLiteral("AutoSaveAction"));
    QVERIFY(action && action->isCheckable() && !action->isChecked());
    bool asked = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog && dialog->objectName() == QStringLiteral("AutoSaveDialog"));
        QCOMPARE(dialog->findChild<QSpinBox *>(QStringLiteral("AutoSaveFileSize"))->value(), 100);
        QCOMPARE(dialog->findChild<QSpinBox *>(QStringLiteral("AutoSaveFiles"))->value(), 10);
        QCOMPARE(dialog->findChild<QComboBox *>(QStringLiteral("AutoSaveContent"))->currentText(),
                 QStringLiteral("显示的内容"));
        dialog->findChild<QLineEdit *>(QStringLiteral("AutoSavePath"))->setText(path);
        dialog->findChild<QSpinBox *>(QStringLiteral("AutoSaveFiles"))->setValue(2);
        asked = true;
        dialog->accept();
    });
    action->trigger();
    QVERIFY(asked);
    QVERIFY(action->isChecked());
    QCOMPARE(m_hex->autoSave()->settings().path, path);
    QCOMPARE(m_hex->autoSave()->settings().fileSize, qint64(100) * 1024 * 1024);
    QCOMPARE(m_hex->autoSave()->settings().files, 2);
    sendLines(1, 4);
    QCOMPARE(kept(path, 1), QByteArray("2E2E2E300D0A\n"));
}

void tst_AutoSave::sameActionStops()
{
    listenAndConnect();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("auto.log"));
    m_text->autoSave()->start({path, LogSaveRequest::Content::Raw, 1024 * 1024, 2});
    sendLines(2, 4);
    QCOMPARE(kept(path, 1), m_sent);
    const QByteArray saved = m_sent;
    QAction *action = m_text->findChild<QAction *>(QStringLiteral("AutoSaveAction"));
    QVERIFY(m_text->actions().contains(action));
    action->trigger();
    QVERIFY(!action->isChecked());
    QVERIFY(!m_text->autoSave()->isOn());
    sendLines(2, 4);
    QCOMPARE(kept(path, 1), saved);
}

// A batch larger than a file (a disk slower than the log makes them) still
// moves the file aside at its size: a file grows past it by a block at most.
void tst_AutoSave::rotatesWithinABatch()
{
    listenAndConnect();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("auto.log"));
    constexpr qint64 fileSize = 1024 * 1024;
    constexpr qint64 block = 8 * 1024 * 1024;
    m_text->autoSave()->start({path, LogSaveRequest::Content::Raw, fileSize, 3});
    QByteArray bytes(40 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 / 5);
    m_client->write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.control<EntryField>("EdtReceiveCount")->text(), QString::number(bytes.size()),
                              30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_text->autoSave()->isIdle(), 30000);
    for (int index = 0; index < 3; ++index) {
        const QFileInfo file(RotatingFile::nameOf(path, index));
        QVERIFY2(file.exists(), qPrintable(file.filePath()));
        QVERIFY2(file.size() <= fileSize + block, qPrintable(QString::number(file.size())));
    }
    QVERIFY(!QFile::exists(RotatingFile::nameOf(path, 3)));
    QVERIFY(bytes.endsWith(kept(path, 3)));
}

void tst_AutoSave::failureStops_data()
{
    QTest::addColumn<bool>("folderRemoved");
    QTest::addColumn<int>("failWith");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << false << ENOSPC << QStringLiteral("磁盘空间不足");
    QTest::newRow("folder gone") << true << 0 << QStringLiteral("文件夹不存在");
}

void tst_AutoSave::failureStops()
{
    QFETCH(bool, folderRemoved);
    QFETCH(int, failWith);
    QFETCH(QString, reason);
    listenAndConnect();
    QTemporaryDir parent;
    const QString folder = parent.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("auto.log"));
    m_hex->autoSave()->setFaults({failWith, 10, 0});
    m_hex->autoSave()->start({path, LogSaveRequest::Content::Shown, 1024 * 1024, 2});
    sendLines(1, 4);
    if (folderRemoved) {
        QVERIFY(m_hex->autoSave()->isOn());
        QVERIFY(QDir(folder).removeRecursively());
        sendLines(1, 4);
    }
    QTRY_VERIFY(!m_hex->autoSave()->isOn());
    QVERIFY(!m_hex->autoSave()->action()->isChecked());
    const QString line = QStringLiteral("自动保存已停止：%1（%2）").arg(reason, path);
    QTRY_VERIFY(m_text->toPlainText().endsWith(line));
    QCOMPARE(m_text->toPlainText().count(QStringLiteral("自动保存已停止")), 1);
    QCOMPARE(m_fixture.control<QLabel>("StatusPanel0")->text(), line);
}

// A port's logs save as the network pages' do: the text view as shown, in
// the encoding chosen for it, the hex view's raw bytes as they came.
void tst_AutoSave::serialLogsInTheirEncoding()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    auto *page = m_fixture.control<SerialPage>("TabSheetSerial");
    page->openPort(pty.path(), {});
    QVERIFY(page->link().isOpen());
    auto *text = m_fixture.control<LogView>("MemoSerialASCII");
    auto *hex = m_fixture.control<LogView>("MemoSerialHEX");
    text->setEncoding(TextEncoding::Utf8);
    QTemporaryDir folder;
    const QString shownPath = folder.filePath(QStringLiteral("shown.log"));
    const QString rawPath = folder.filePath(QStringLiteral("raw.bin"));
    text->autoSave()->start({shownPath, LogSaveRequest::Content::Shown, qint64(1) << 20, 1});
    hex->autoSave()->start({rawPath, LogSaveRequest::Content::Raw, qint64(1) << 20, 1});
    const QByteArray bytes = QStringLiteral("串口数据").toUtf8();
    QVERIFY(pty.write(bytes));
    QTRY_COMPARE(kept(rawPath, 1), bytes);
    QTRY_COMPARE(QString::fromUtf8(kept(shownPath, 1)), QStringLiteral("串口数据\n"));
}

QTEST_MAIN(tst_AutoSave)
#include "tst_autosave.moc"
