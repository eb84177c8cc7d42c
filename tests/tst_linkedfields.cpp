/*
 * Drives the program's real window with key presses, pastes and menu actions, and checks that a
 * text field and its hex field stay in step. A fresh window opens before every data row and closes
 * after it, so no row sees another's input. Tests fetch the two fields of a page, put focus in
 * one, feed it, then compare both fields and the message boxes raised. The log test goes further:
 * it sends bytes through a real socket, copies the hex log and pastes it back into the hex field.
 */
#include "AcceptedClients.h"
#include "AnsiText.h"
#include "Application.h"
#include "EntryField.h"
#include "HexCodec.h"
#include "LogView.h"
#include "MessageBoxCatcher.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <memory>

// QObject must come first among the bases, as moc requires. WindowFixture is a private base, so
// its helpers serve the tests without becoming part of the test object's interface.
class tst_LinkedFields final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void typing_data();
    void typing();
    void editingConverts();
    void textFromCodeConvertsNothing();
    void longPasteConverts_data();
    void longPasteConverts();
    void pasteHexFromLog_data();
    void pasteHexFromLog();
    void pasteHexOnEveryPage_data();
    void pasteHexOnEveryPage();
    void pasteHexRefusesOnce_data();
    void pasteHexRefusesOnce();

private:
    // Plain pointers into the open window. Each test fetches them anew, since init() opens another
    // window for the next row.
    struct Pair
    {
        EntryField *text;
        EntryField *hex;
    };
    // Also turns the tab widget to the page asked for, so calling it changes what is on show.
    Pair pair(bool clientPage);
    static void type(EntryField *field, const QString &input);
};

void tst_LinkedFields::initTestCase()
{
    SetUpApplication();
    // Logs are captured under a cache folder of the tests\' own.
    QStandardPaths::setTestModeEnabled(true);
}

// Qt Test calls this before every row of a data-driven test, not just once a function. Should a
// check here fail, the test body is skipped.
void tst_LinkedFields::init()
{
    QVERIFY(openWindow());
    // Keyboard focus goes to a widget of the active window only, so the tests wait for activation
    // before they send keys.
    QApplication::setActiveWindow(window());
    QVERIFY(QTest::qWaitForWindowActive(window()));
}

void tst_LinkedFields::cleanup()
{
    closeWindow();
}

tst_LinkedFields::Pair tst_LinkedFields::pair(bool clientPage)
{
    // A widget on a hidden page can't take focus, so the page is turned before a caller sets focus
    // on either field.
    control<QTabWidget>("PageControl1")->setCurrentIndex(clientPage ? 1 : 0);
    if (clientPage)
        return {control<EntryField>("EdtASCII_Client"), control<EntryField>("EdtHex_Client")};
    return {control<EntryField>("EdtASCII"), control<EntryField>("EdtHEX")};
}

// Types as a user does: keys for ASCII, an input method's commit for the rest.
void tst_LinkedFields::type(EntryField *field, const QString &input)
{
    field->setFocus(Qt::MouseFocusReason);
    // In this helper a failed check returns from the helper alone: the calling test runs on,
    // though it is already marked as failed.
    QCOMPARE_NE(field->window()->focusWidget(), nullptr);
    // Goes by UTF-16 unit. 中 is one unit and arrives whole; a character outside the basic plane
    // would arrive as two halves.
    for (const QChar c : input) {
        if (c.unicode() < 128) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(field, &commit);
        }
    }
}

// The flag intoHex picks the field that gets the input; text and hex are what the two fields must
// hold afterwards.
void tst_LinkedFields::typing_data()
{
    QTest::addColumn<bool>("clientPage");
    QTest::addColumn<bool>("intoHex");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    // Counts boxes over the whole input, not at its end. For "41 42" the fourth key completes the
    // pair " 4" and reports, and the fifth key reports again: 2.
    QTest::addColumn<int>("boxes");

    QTest::newRow("text ascii") << false << false << "AB"
                                << "AB"
                                << "4142" << 0;
    // 中 is the two bytes D6 D0 and A is 41, so two characters give six digits.
    QTest::newRow("text double-byte") << true << false << QStringLiteral("中A") << QStringLiteral("中A") << "D6D041"
                                      << 0;
    // The digits stay as typed: 6a is byte 0x6A, "j", and the hex field is not rewritten in upper
    // case.
    QTest::newRow("hex lower case") << false << true << "6a"
                                    << "j"
                                    << "6a" << 0;
    // 41 gives "A"; the lone 4 waits for its partner and is no error, so no box appears.
    QTest::newRow("hex odd length") << true << true << "414"
                                    << "A"
                                    << "414" << 0;
    QTest::newRow("hex one digit") << false << true << "4"
                                   << ""
                                   << "4" << 0;
    QTest::newRow("hex double-byte") << true << true << "D6D0" << QStringLiteral("中") << "D6D0" << 0;
    // A zero byte ends the text: 41 gives "A", 00 stops there, and 42 never shows, while the hex
    // field keeps all six digits.
    QTest::newRow("hex zero pair") << false << true << "410042"
                                   << "A"
                                   << "410042" << 0;
    QTest::newRow("hex zero first") << true << true << "0041"
                                    << ""
                                    << "0041" << 0;
    // The blank spoils its pair only once the pair is complete; each
    // further change reports again while the pair is there.
    QTest::newRow("hex bad pair") << false << true << "41 42"
                                  << "A"
                                  << "41 42" << 2;
    // The 4 alone is no error. G completes a bad pair with the last key, hence one box and no
    // text.
    QTest::newRow("hex bad pair client") << true << true << "4G"
                                         << ""
                                         << "4G" << 1;
}

void tst_LinkedFields::typing()
{
    QFETCH(bool, clientPage);
    QFETCH(bool, intoHex);
    QFETCH(QString, input);
    QFETCH(QString, text);
    QFETCH(QString, hex);
    QFETCH(int, boxes);

    // Must exist before the typing starts, because boxes are raised while the keys are being
    // handled.
    MessageBoxCatcher catcher;
    const Pair fields = pair(clientPage);
    type(intoHex ? fields.hex : fields.text, input);

    QCOMPARE(fields.text->text(), text);
    QCOMPARE(fields.hex->text(), hex);
    // Compared before the loop, which would pass unseen if no box had been caught.
    QCOMPARE(catcher.boxes.size(), boxes);
    for (const auto &box : catcher.boxes) {
        QCOMPARE(box.text, QStringLiteral("HEX串非法！"));
        QCOMPARE(box.caption, QStringLiteral("提示"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, 1);
    }
    // The other page's pair is never touched.
    const Pair other = pair(!clientPage);
    QCOMPARE(other.text->text(), QString());
    QCOMPARE(other.hex->text(), QString());
}

void tst_LinkedFields::editingConverts()
{
    const Pair fields = pair(false);
    QGuiApplication::clipboard()->setText(QStringLiteral("4142"));
    fields.hex->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(fields.hex, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(fields.text->text(), QStringLiteral("AB"));

    // The paste leaves the cursor at the end, so this removes the 2: "414" is left, and its one
    // whole pair is "A".
    QTest::keyClick(fields.hex, Qt::Key_Backspace);
    QCOMPARE(fields.text->text(), QStringLiteral("A"));
    // Undo has to convert as well, or the text would stay "A" beside a hex field of 4142.
    QTest::keyClick(fields.hex, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fields.hex->text(), QStringLiteral("4142"));
    QCOMPARE(fields.text->text(), QStringLiteral("AB"));

    fields.text->setFocus(Qt::MouseFocusReason);
    fields.text->selectAll();
    QTest::keyClick(fields.text, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(fields.hex->text(), QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AB"));
}

void tst_LinkedFields::textFromCodeConvertsNothing()
{
    const Pair fields = pair(false);
    // Neither field focused: a field set from code converts nothing.
    control<QTabWidget>("PageControl1")->setFocus();
    // The two fields end up disagreeing on purpose: "xyz" would be 78797A, so a conversion in
    // either direction would show.
    fields.hex->setText(QStringLiteral("4142"));
    QCOMPARE(fields.text->text(), QString());
    fields.text->setText(QStringLiteral("xyz"));
    QCOMPARE(fields.hex->text(), QStringLiteral("4142"));
}

void tst_LinkedFields::longPasteConverts_data()
{
    QTest::addColumn<bool>("clientPage");
    QTest::newRow("server") << false;
    QTest::newRow("client") << true;
}

// Two million hex digits pasted at once convert exactly, double-byte
// characters included, and undo takes the whole paste back.
void tst_LinkedFields::longPasteConverts()
{
    QFETCH(bool, clientPage);
    QByteArray bytes;
    bytes.reserve(1'000'000);
    // Seven rounds add 2 + 6 = 8 bytes, and 125,000 such cycles make exactly 1,000,000, so the
    // loop ends without overshooting or splitting a character. No zero byte occurs, which would
    // cut the text short.
    for (int i = 0; bytes.size() < 1'000'000; ++i) {
        if (i % 7 == 0)
            bytes.append(QByteArrayView("\xD6\xD0"));
        else
            bytes.append(char('A' + i % 26));
    }
    const QString hex = QString::fromLatin1(HexOfBytes(bytes));
    QCOMPARE(hex.size(), 2'000'000);
    MessageBoxCatcher catcher;
    const Pair fields = pair(clientPage);
    QGuiApplication::clipboard()->setText(hex);
    fields.hex->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(fields.hex, Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(fields.hex->text(), hex);
    QCOMPARE(fields.text->text(), TextOfAnsi(bytes));
    QTest::keyClick(fields.hex, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fields.hex->text(), QString());
    QCOMPARE(fields.text->text(), QString());
    QCOMPARE(catcher.boxes.size(), 0);
}

void tst_LinkedFields::pasteHexFromLog_data()
{
    QTest::addColumn<bool>("spaced");
    QTest::addColumn<bool>("time");
    QTest::addColumn<bool>("source");
    QTest::addColumn<bool>("sent");

    QTest::newRow("as logged") << false << false << false << false;
    QTest::newRow("spaced") << true << false << false << false;
    QTest::newRow("time") << false << true << false << false;
    QTest::newRow("source") << true << false << true << false;
    QTest::newRow("sent marks") << false << false << false << true;
    QTest::newRow("every switch") << true << true << true << true;
}

// What a HEX log copies, with each of its switches, goes back into the hex
// field as the bytes it shows, converted into the text field.
void tst_LinkedFields::pasteHexFromLog()
{
    QFETCH(bool, spaced);
    QFETCH(bool, time);
    QFETCH(bool, source);
    QFETCH(bool, sent);

    // Makes the server send back what it receives. The client can then wait for the echo, and the
    // log has sent data to show.
    control<QCheckBox>("CbReply")->setChecked(true);
    // Port 0 lets the system choose a free port, which LocalPort() then tells.
    control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(control<QPushButton>("BtnListen"), Qt::LeftButton);
    auto *server = control<TServerSocket>("ServerSocket");
    QVERIFY(server->Active());
    auto client = connectClient(*server, server->LocalPort());
    QVERIFY(client);
    const QByteArray first("hi\r\n");
    const QByteArray second("\xD6\xD0!");
    client->write(first);
    // Waiting for the echo before the next write keeps the chunks apart; TCP could otherwise
    // deliver both as one, and the line count below would be off.
    QTRY_COMPARE(client->received, first);
    client->write(second);
    QTRY_COMPARE(client->received, first + second);

    auto *log = control<LogView>("MemoHEX");
    const auto switchOf = [log](const QString &caption) {
        for (QAction *action : log->actions()) {
            if (action->text() == caption)
                return action;
        }
        qFatal("no action %s", qPrintable(caption));
    };
    switchOf(QStringLiteral("字节间加空格"))->setChecked(spaced);
    switchOf(QStringLiteral("显示时间"))->setChecked(time);
    switchOf(QStringLiteral("显示来源"))->setChecked(source);
    switchOf(QStringLiteral("显示发送的数据"))->setChecked(sent);
    // With sent data shown, each chunk is there twice, received and echoed: 4 + 4 + 3 + 3 = 14
    // bytes instead of 7.
    const QByteArray shown = sent ? first + first + second + second : first + second;
    // The hex log has a line for each chunk, so four lines have 3 breaks and two have 1; the
    // "\r\n" within the data adds none. The retry gives the log time to catch up.
    QTRY_COMPARE(log->property("plainText").toString().count(QLatin1Char('\n')), sent ? 3 : 1);
    log->selectAll();
    log->copy();
    const QString copied = QGuiApplication::clipboard()->text();
    // Proves that the marks and addresses really are in the copied text; without this the paste
    // could pass with nothing to strip.
    QCOMPARE(copied.contains(QStringLiteral("发 ")), sent);
    QCOMPARE(copied.contains(QStringLiteral("127.0.0.1:")), source);

    MessageBoxCatcher catcher;
    const Pair fields = pair(false);
    fields.hex->setFocus(Qt::MouseFocusReason);
    // Ctrl+Shift+V is the hex paste, which must skip labels even where they hold digits, such as
    // the time.
    QTest::keyClick(fields.hex, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(fields.hex->text(), QString::fromLatin1(HexOfBytes(shown)));
    QCOMPARE(fields.text->text(), TextOfAnsi(shown));
    QCOMPARE(catcher.boxes.size(), 0);
}

void tst_LinkedFields::pasteHexOnEveryPage_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("textField");
    QTest::addColumn<QString>("hexField");

    QTest::newRow("server") << 0 << QStringLiteral("EdtASCII") << QStringLiteral("EdtHEX");
    QTest::newRow("client") << 1 << QStringLiteral("EdtASCII_Client") << QStringLiteral("EdtHex_Client");
    QTest::newRow("udp") << 2 << QStringLiteral("EdtUdpASCII") << QStringLiteral("EdtUdpHEX");
}

// Every page's hex field has "粘贴十六进制" in its menu, put in where the
// cursor is as one undo step; the text fields have none of it.
void tst_LinkedFields::pasteHexOnEveryPage()
{
    QFETCH(int, page);
    QFETCH(QString, textField);
    QFETCH(QString, hexField);
    control<QTabWidget>("PageControl1")->setCurrentIndex(page);
    // Looked up by name, as pair() knows the first two pages only.
    auto *text = window()->findChild<EntryField *>(textField);
    auto *hex = window()->findChild<EntryField *>(hexField);
    QVERIFY(text && hex);
    QVERIFY(hex->pastesHex());
    QVERIFY(!text->pastesHex());
    // The action is the field's own, so it outlives the menu that shows it.
    const auto pasteHexOf = [](EntryField *field) -> QAction * {
        // The caller owns the menu that createStandardContextMenu() returns, so it is deleted on
        // leaving the lambda.
        const std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QLatin1String("edit-paste-hex"))
                return action;
        }
        return nullptr;
    };
    QCOMPARE(pasteHexOf(text), nullptr);

    MessageBoxCatcher catcher;
    type(hex, QStringLiteral("4142"));
    hex->setCursorPosition(2);
    QGuiApplication::clipboard()->setText(QStringLiteral("0x31, 0x32,\n0x33"));
    QAction *pasteHex = pasteHexOf(hex);
    QVERIFY(pasteHex);
    QCOMPARE(pasteHex->text(), QStringLiteral("粘贴十六进制"));
    QVERIFY(pasteHex->isEnabled());
    pasteHex->trigger();
    // The three bytes go in at position 2, between 41 and 42, without prefixes, commas or line
    // break: A, 1, 2, 3, B.
    QCOMPARE(hex->text(), QStringLiteral("41313233") + QStringLiteral("42"));
    QCOMPARE(text->text(), QStringLiteral("A123B"));
    QTest::keyClick(hex, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(hex->text(), QStringLiteral("4142"));
    QCOMPARE(catcher.boxes.size(), 0);
}

// Valid bytes beside a bad piece don't help: "0x41 0x4" is refused whole for its single last
// digit, and semicolons don't count as separators.
void tst_LinkedFields::pasteHexRefusesOnce_data()
{
    QTest::addColumn<QString>("clip");
    QTest::newRow("a word among bytes") << QStringLiteral("41 42 hello 43");
    QTest::newRow("odd digits") << QStringLiteral("0x41 0x4");
    QTest::newRow("text log line") << QStringLiteral("收 12:34:56.789 OK");
    QTest::newRow("semicolons") << QStringLiteral("41;42;43");
}

// Whatever is not hex as copied is refused with the hex field's box, once,
// and the field keeps what it held; an ordinary paste keeps the typed rule.
void tst_LinkedFields::pasteHexRefusesOnce()
{
    QFETCH(QString, clip);
    const Pair fields = pair(true);
    type(fields.hex, QStringLiteral("41"));
    MessageBoxCatcher catcher;
    QGuiApplication::clipboard()->setText(clip);
    QTest::keyClick(fields.hex, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Retried, as the box may come after the key press has returned.
    QTRY_COMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.constFirst().text, QStringLiteral("HEX串非法！"));
    QCOMPARE(catcher.boxes.constFirst().caption, QStringLiteral("提示"));
    QCOMPARE(catcher.boxes.constFirst().icon, QMessageBox::Information);
    QCOMPARE(fields.hex->text(), QStringLiteral("41"));
    QCOMPARE(fields.text->text(), QStringLiteral("A"));

    // Ctrl+V takes the clipboard as typed: "0x41" is a bad pair.
    catcher.boxes.clear();
    // Emptied so that the next paste stands alone in the field.
    fields.hex->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("0x41"));
    QTest::keyClick(fields.hex, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(fields.hex->text(), QStringLiteral("0x41"));
    // A paste is a single change, so it reports once; typed key by key, "0x41" would report at x,
    // 4 and 1.
    QCOMPARE(catcher.boxes.size(), 1);
}

// Creates the QApplication before any test runs, which widgets need. The moc output is included
// below because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(tst_LinkedFields)
#include "tst_linkedfields.moc"
