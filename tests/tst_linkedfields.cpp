/*
 * Drives the window's linked text and hex fields as a user would and checks that an edit in one
 * shows up converted in the other. Each run opens a fresh window in init and closes it in cleanup;
 * between them a test picks a page with pair, sends keys, input method commits or clipboard
 * shortcuts, and compares both fields. Message boxes are collected by a catcher so that failed
 * conversions can be counted. Conversion follows edits made in a field, not text set from code.
 */
#include "AnsiText.h"
#include "Application.h"
#include "EntryField.h"
#include "HexCodec.h"
#include "MessageBoxCatcher.h"
#include "WindowFixture.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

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

private:
    // The two linked fields of one page. They are looked up in the current window, so fetch them
    // again in each test.
    struct Pair
    {
        EntryField *text;
        EntryField *hex;
    };
    Pair pair(bool clientPage);
    static void type(EntryField *field, const QString &input);
};

void tst_LinkedFields::initTestCase()
{
    // Both calls come before init opens the first window, so that the window already runs with
    // these settings.
    SetUpApplication();
    // Logs are captured under a cache folder of the tests\' own.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_LinkedFields::init()
{
    QVERIFY(openWindow());
    // Keyboard focus needs an active window, and activation can arrive late; without the wait, the
    // focus and key steps in the tests could go astray.
    QApplication::setActiveWindow(window());
    QVERIFY(QTest::qWaitForWindowActive(window()));
}

void tst_LinkedFields::cleanup()
{
    closeWindow();
}

tst_LinkedFields::Pair tst_LinkedFields::pair(bool clientPage)
{
    // Looking up a pair also brings its page to the front, since a field on a hidden page cannot
    // take focus. Calling this again for the other page therefore switches away from the first.
    control<QTabWidget>("PageControl1")->setCurrentIndex(clientPage ? 1 : 0);
    if (clientPage)
        return {control<EntryField>("EdtASCII_Client"), control<EntryField>("EdtHex_Client")};
    return {control<EntryField>("EdtASCII"), control<EntryField>("EdtHEX")};
}

// Types as a user does: keys for ASCII, an input method's commit for the rest.
void tst_LinkedFields::type(EntryField *field, const QString &input)
{
    field->setFocus(Qt::MouseFocusReason);
    // Shows that some widget in the window took focus, not that it was this field. A failure here
    // returns from this helper only; the calling test runs on.
    QCOMPARE_NE(field->window()->focusWidget(), nullptr);
    // Characters go in one at a time, so the linked field is updated after each and a bad pair may
    // be reported several times during one input.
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

void tst_LinkedFields::typing_data()
{
    QTest::addColumn<bool>("clientPage");
    QTest::addColumn<bool>("intoHex");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("boxes");

    QTest::newRow("text ascii") << false << false << "AB"
                                << "AB"
                                << "4142" << 0;
    QTest::newRow("text double-byte") << true << false << QStringLiteral("中A") << QStringLiteral("中A") << "D6D041"
                                      << 0;
    QTest::newRow("hex lower case") << false << true << "6a"
                                    << "j"
                                    << "6a" << 0;
    // After 41 the text is A; the third digit has no partner yet and changes nothing.
    QTest::newRow("hex odd length") << true << true << "414"
                                    << "A"
                                    << "414" << 0;
    QTest::newRow("hex one digit") << false << true << "4"
                                   << ""
                                   << "4" << 0;
    QTest::newRow("hex double-byte") << true << true << "D6D0" << QStringLiteral("中") << "D6D0" << 0;
    // The text field shows the decoded bytes up to the first zero, so 41 00 42 leaves A, while the
    // hex field keeps all six digits.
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

    // Has to exist before typing starts, as the boxes appear while the keys are being handled.
    MessageBoxCatcher catcher;
    const Pair fields = pair(clientPage);
    type(intoHex ? fields.hex : fields.text, input);

    QCOMPARE(fields.text->text(), text);
    QCOMPARE(fields.hex->text(), hex);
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

    // Removing the last digit leaves 414, whose one whole pair gives A. Undo then restores 4142,
    // and the text has to follow that change too.
    QTest::keyClick(fields.hex, Qt::Key_Backspace);
    QCOMPARE(fields.text->text(), QStringLiteral("A"));
    QTest::keyClick(fields.hex, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fields.hex->text(), QStringLiteral("4142"));
    QCOMPARE(fields.text->text(), QStringLiteral("AB"));

    fields.text->setFocus(Qt::MouseFocusReason);
    fields.text->selectAll();
    QTest::keyClick(fields.text, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(fields.hex->text(), QString());
    // The clipboard held 4142 from the paste above, so finding AB proves that the cut replaced it.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AB"));
}

void tst_LinkedFields::textFromCodeConvertsNothing()
{
    const Pair fields = pair(false);
    // Neither field focused: a field set from code converts nothing.
    control<QTabWidget>("PageControl1")->setFocus();
    fields.hex->setText(QStringLiteral("4142"));
    QCOMPARE(fields.text->text(), QString());
    // Converting xyz would give 78797A; the hex field has to keep 4142 instead.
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
    // Seven steps add eight bytes, one double-byte character and six letters, so 125,000 rounds
    // land on exactly 1,000,000 without splitting a character. No zero byte occurs, which would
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
    // One undo has to empty both fields, so the paste must count as a single edit.
    QTest::keyClick(fields.hex, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fields.hex->text(), QString());
    QCOMPARE(fields.text->text(), QString());
    QCOMPARE(catcher.boxes.size(), 0);
}

QTEST_MAIN(tst_LinkedFields)
#include "tst_linkedfields.moc"
