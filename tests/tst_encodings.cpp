/*
 * Runs a real window against a loopback connection and checks how bytes turn into text, both in a
 * text log and in the linked text and hex fields. One table of encoding, bytes and expected text,
 * filled by cases(), feeds both data-driven tests, so log and fields are held to the same
 * decoding. init() opens a fresh window for every row and cleanup() closes it. A test that needs
 * traffic then calls listenAndConnect() and keeps the client until its bytes have been compared.
 */
#include "AcceptedClients.h"
#include "Application.h"
#include "EncodingMenu.h"
#include "EntryField.h"
#include "LogSave.h"
#include "LogView.h"
#include "MessageBoxCatcher.h"
#include "SavedLog.h"
#include "ServerSocket.h"
#include "WindowFixture.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// "编码" of a text log and of a page's linked fields: GBK at the start,
// UTF-8 or Latin-1 when chosen. Bytes that are not valid in the chosen
// encoding show as U+FFFD, one a byte that is no part of a character;
// what is sent, and what a raw save writes, are the bytes as they came.
class tst_Encodings final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsAsGbk();
    void logShowsBytesInEncoding_data();
    void logShowsBytesInEncoding();
    void fieldsShowBytesInEncoding_data();
    void fieldsShowBytesInEncoding();

private:
    // Adds columns and rows to the table of the test being prepared, so it may be called only from
    // a _data function.
    void cases();
    // Null when the server did not start listening; callers check before they use it.
    std::unique_ptr<LoopbackClient> listenAndConnect();
};

namespace {

const QChar kBad = QChar::ReplacementCharacter;

} // namespace

void tst_Encodings::initTestCase()
{
    SetUpApplication();
    // Keeps the standard paths away from the user's own files and settings.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_Encodings::init()
{
    QVERIFY(openWindow());
    QApplication::setActiveWindow(window());
    QVERIFY(QTest::qWaitForWindowActive(window()));
}

void tst_Encodings::cleanup()
{
    closeWindow();
}

void tst_Encodings::cases()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("gbk") << "GBK" << QByteArray("\xD6\xD0\x41") << QStringLiteral("中A");
    QTest::newRow("gbk lone lead") << "GBK" << QByteArray("A\xD6") << (QStringLiteral("A") + kBad);
    QTest::newRow("utf-8") << "UTF-8" << QByteArray("\xE4\xB8\xAD\x41") << QStringLiteral("中A");
    QTest::newRow("utf-8 four bytes") << "UTF-8" << QByteArray("\xF0\x9F\x98\x80!") << QStringLiteral("😀!");
    // The literal is split because "\x80B" would be read as one longer hex escape. The same goes
    // for the row after this one.
    QTest::newRow("utf-8 lone continuation") << "UTF-8"
                                             << QByteArray("A\x80"
                                                           "B")
                                             << QString(QStringLiteral("A") + kBad + QStringLiteral("B"));
    // E4 opens a three-byte character, but A stands where its third byte should be. Both bytes are
    // marked and A is still shown.
    QTest::newRow("utf-8 cut short") << "UTF-8"
                                     << QByteArray("\xE4\xB8"
                                                   "A")
                                     << QString(QString(2, kBad) + QStringLiteral("A"));
    QTest::newRow("utf-8 cut at end") << "UTF-8" << QByteArray("A\xE4\xB8")
                                      << QString(QStringLiteral("A") + QString(2, kBad));
    // C0 AF would spell "/" (U+002F) in two bytes where one is enough, so neither byte counts as
    // part of a character.
    QTest::newRow("utf-8 overlong") << "UTF-8" << QByteArray("\xC0\xAF") << QString(2, kBad);
    // These three bytes would come to U+D800, half of a surrogate pair, which UTF-8 does not
    // allow.
    QTest::newRow("utf-8 surrogate") << "UTF-8" << QByteArray("\xED\xA0\x80") << QString(3, kBad);
    QTest::newRow("utf-8 gbk bytes") << "UTF-8" << QByteArray("\xD6\xD0") << QString(2, kBad);
    QTest::newRow("latin-1") << "Latin-1" << QByteArray("caf\xE9\xFF") << QStringLiteral("caféÿ");
}

std::unique_ptr<LoopbackClient> tst_Encodings::listenAndConnect()
{
    // Port 0 lets the system pick a free port; the real number is read from LocalPort() once the
    // server is active.
    control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(control<QPushButton>("BtnListen"), Qt::LeftButton);
    auto *server = control<TServerSocket>("ServerSocket");
    if (!server->Active())
        return nullptr;
    return connectClient(*server, server->LocalPort());
}

void tst_Encodings::startsAsGbk()
{
    for (const char *name : {"MemoASCII", "MemoASCII_Client"}) {
        auto *view = control<LogView>(name);
        QCOMPARE(view->encoding(), TextEncoding::Gbk);
        QVERIFY(view->actions().contains(view->encodingMenu()->menuAction()));
        QVERIFY(view->encodingMenu()->menuAction()->isVisible());
        QVERIFY(view->findChild<QAction *>(QStringLiteral("LogEncodingGBK"))->isChecked());
    }
    // A hex view shows no text, and offers none.
    QVERIFY(!control<LogView>("MemoHEX")->encodingMenu()->menuAction()->isVisible());
    QVERIFY(control<QAction>("EdtASCIIEncodingGBK")->isChecked());
}

void tst_Encodings::logShowsBytesInEncoding_data()
{
    cases();
}

void tst_Encodings::logShowsBytesInEncoding()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const auto client = listenAndConnect();
    QVERIFY(client);
    auto *view = control<LogView>("MemoASCII");
    view->findChild<QAction *>(QStringLiteral("LogEncoding") + encoding)->trigger();
    QCOMPARE(NameOfEncoding(view->encoding()), encoding);
    client->write(bytes);
    // The bytes arrive through the event loop, so the comparison is retried until they do.
    QTRY_COMPARE(view->toPlainText(), shown);
    view->selectAll();
    QCOMPARE(view->selectedText(), shown);
    view->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);
    QCOMPARE(QString::fromUtf8(saved(*view, LogSaveRequest::Content::Shown)), shown);
    QCOMPARE(saved(*view, LogSaveRequest::Content::Raw), bytes);
    // Each character's columns: its first byte starts it, the others do not.
    const LogDocument &document = view->document();
    // The two functions are checked against each other. For D6 D0 41 in GBK the starts are 0 and
    // 2, so column 1 must not be one.
    QList<qint64> starts;
    for (qint64 column = 0; column < document.columnCount(0); column = document.nextCharStart(0, column))
        starts.append(column);
    for (qint64 column = 0; column < document.columnCount(0); ++column)
        QCOMPARE(document.isCharStart(0, column), starts.contains(column));
    // The hex view is untouched.
    QCOMPARE(control<LogView>("MemoHEX")->toPlainText(), QString::fromLatin1(bytes.toHex().toUpper()));
}

void tst_Encodings::fieldsShowBytesInEncoding_data()
{
    cases();
}

void tst_Encodings::fieldsShowBytesInEncoding()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const auto client = listenAndConnect();
    QVERIFY(client);
    QTRY_VERIFY(control<QPushButton>("BtnServerSend")->isEnabled());
    auto *text = control<EntryField>("EdtASCII");
    auto *hex = control<EntryField>("EdtHEX");
    const QString hexText = QString::fromLatin1(bytes.toHex().toUpper());
    // Shown in GBK first, then read anew in the encoding chosen.
    hex->setFocus(Qt::MouseFocusReason);
    hex->setText(hexText);
    text->setFocus(Qt::MouseFocusReason);
    // The text has to be decoded again from the bytes: a U+FFFD already on show no longer tells
    // which byte it stood for.
    control<QAction>(qPrintable(QStringLiteral("EdtASCIIEncoding") + encoding))->trigger();
    QCOMPARE(text->text(), shown);
    QCOMPARE(hex->text(), hexText);
    // Typed as hex in that encoding, the same.
    hex->setFocus(Qt::MouseFocusReason);
    // Setting a field to the text it already has is no change, so it is emptied first.
    hex->setText(QString());
    hex->setText(hexText);
    QCOMPARE(text->text(), shown);
    // What goes out is the hex field's bytes.
    QTest::mouseClick(control<QPushButton>("BtnServerSend"), Qt::LeftButton);
    QTRY_COMPARE(client->received, bytes);
    // Text typed is written in the encoding.
    text->setFocus(Qt::MouseFocusReason);
    text->setText(QStringLiteral("é中"));
    // Latin-1 has no 中; the hex field must then hold whatever BytesOfText() gives for it.
    const QByteArray typed = BytesOfText(QStringLiteral("é中"), EncodingNamed(encoding));
    QCOMPARE(hex->text(), QString::fromLatin1(typed.toHex().toUpper()));
}

// The class is declared in a source file, so its moc output is included right below.
QTEST_MAIN(tst_Encodings)
#include "tst_encodings.moc"
