/*
 * Checks EntryField, a one-line text field, mostly by holding it to QLineEdit. The same keys,
 * mouse steps, drops or accessibility calls go to a line edit and to the field, each outcome is
 * written down as a string, a list or an image, and the two are compared, so Qt's own behaviour is
 * the expected value. Other tests carry their own expected values, among them those for editing
 * keys, huge pastes, scrolling and the undo history. init() builds a window with a focused field
 * for every row and cleanup() destroys it. Where the two widgets take turns, the focus moves
 * between them, so each is given it again before its input.
 */
#include "Application.h"
#include "EditHistory.h"
#include "EntryField.h"

#include "SharedTextMimeData.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTestEventList>

#include <memory>

namespace {

// One thing the mouse does, at the caret's place before a character.
struct MouseStep
{
    // DoubleClick leaves the button down, so a row follows it with a Release, or with a Move to
    // drag on.
    enum Kind {
        Press,
        Release,
        DoubleClick,
        Move
    };
    Kind kind;
    // An index into the list caretPlaces() returns, from 0 up to and including the length of the
    // text.
    int at;
    // Not read for a Move, which goes out with the buttons still held from earlier steps.
    Qt::MouseButton button = Qt::LeftButton;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
using MouseSteps = QList<MouseStep>;

} // namespace

// Test columns carry their values through the meta-type system, which has to know the type. The
// macro specializes a global template, so it stands outside the namespace.
Q_DECLARE_METATYPE(MouseSteps)

class tst_EntryField final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void editing_data();
    void editing();
    void pasteIsOneUndoStep();
    void pasteHexOnlyWhenAsked();
    void textFromCode();
    void mouseSelects();
    void keepsCursorInSight_data();
    void keepsCursorInSight();
    void looksLikeLineEdit_data();
    void looksLikeLineEdit();
    void contextMenuAsLineEdit_data();
    void contextMenuAsLineEdit();
    void inputMethod();
    void historyKeepsItsBudget();
    void undoAsLineEdit_data();
    void undoAsLineEdit();
    void mouseAsLineEdit_data();
    void mouseAsLineEdit();
    void dropAsLineEdit_data();
    void dropAsLineEdit();
    void dragOutAsLineEdit();
    void primarySelectionAsLineEdit_data();
    void primarySelectionAsLineEdit();
    void middleClickPastesAsLineEdit();
    void offeredTextIsShared();
    void accessibleAsLineEdit_data();
    void accessibleAsLineEdit();
    void accessibleEditsAsLineEdit_data();
    void accessibleEditsAsLineEdit();

private:
    // A line edit beside the field, of the same size, that lets its text be
    // dragged out as the field does.
    QLineEdit *addLineEdit();
    // Parent, and so owner, of the field and of the line edits addLineEdit() makes.
    std::unique_ptr<QWidget> m_window;
    // Belongs to m_window and is valid from init() to cleanup().
    EntryField *m_field = nullptr;
};

void tst_EntryField::initTestCase()
{
    SetUpApplication();
}

void tst_EntryField::init()
{
    m_window = std::make_unique<QWidget>();
    // Room for two widgets: the field takes y 10 to 30, and a line edit placed 25 lower takes 35
    // to 55, inside the height of 60.
    m_window->resize(300, 60);
    m_field = new EntryField(m_window.get());
    m_field->setGeometry(10, 10, 200, 20);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    // Focus takes effect only in the active window; without it the caret and the focus frame would
    // be missing and the comparisons would mean nothing.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_field->setFocus(Qt::MouseFocusReason);
}

void tst_EntryField::cleanup()
{
    // Deletes the field along with its parent, so the plain pointer is cleared after it.
    m_window.reset();
    m_field = nullptr;
}

void tst_EntryField::editing_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("selected");
    // Signals sent while the events run. The one for the initial text is not among them, as the
    // spy is made after it.
    QTest::addColumn<int>("changes");

    // Clicks come in the order of the list. Rows that also type text append it to the result.
    const auto keys = [](std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list) {
        QTestEventList events;
        for (const auto &[key, modifiers] : list)
            events.addKeyClick(key, modifiers);
        return events;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;

    QTestEventList typing;
    typing.addKeyClicks(QStringLiteral("abc"));
    // Every typed character is a change of its own, hence 3 signals, though undo later treats the
    // run as one step.
    QTest::newRow("typing") << "" << typing << "abc" << 3 << "" << 3;
    QTestEventList insertAtStart = keys({{Qt::Key_Home, none}});
    insertAtStart.addKeyClicks(QStringLiteral("a"));
    QTest::newRow("home, then type") << "bc" << insertAtStart << "abc" << 1 << "" << 1;
    QTestEventList replaceSelection = keys({{Qt::Key_Home, none}, {Qt::Key_Right, shift}, {Qt::Key_Right, shift}});
    replaceSelection.addKeyClicks(QStringLiteral("J"));
    // Shift+Right twice selects "he", and J takes its place in a single change: "hello" becomes
    // "Jllo" with the cursor at 1.
    QTest::newRow("shift selection replaced") << "hello" << replaceSelection << "Jllo" << 1 << "" << 1;
    // The cursor starts at 5. Left takes it to 4, and Shift+Home selects back to 0, so "hell" is
    // selected with the cursor at its front.
    QTest::newRow("shift selection") << "hello" << keys({{Qt::Key_Left, none}, {Qt::Key_Home, shift}}) << "hello" << 0
                                     << "hell" << 0;
    // With a selection, Left goes to the start of it, here 0, and not one character back from 5.
    QTest::newRow("left collapses a selection")
        << "hello" << keys({{Qt::Key_A, ctrl}, {Qt::Key_Left, none}}) << "hello" << 0 << "" << 0;
    QTest::newRow("select all, delete") << "hello" << keys({{Qt::Key_A, ctrl}, {Qt::Key_Delete, none}}) << "" << 0 << ""
                                        << 1;
    QTest::newRow("backspace") << "abc" << keys({{Qt::Key_Backspace, none}}) << "ab" << 2 << "" << 1;
    QTest::newRow("delete at the start") << "abc" << keys({{Qt::Key_Home, none}, {Qt::Key_Delete, none}}) << "bc" << 0
                                         << "" << 1;
    // The emoji is two UTF-16 units, so the text has 4 and the cursor starts there. Left goes to
    // 3, and Backspace has to take units 1 and 2 together, leaving the cursor at 1. Taking one
    // would leave half a pair.
    QTest::newRow("surrogate pair as one")
        << QStringLiteral("a\U0001F600b") << keys({{Qt::Key_Left, none}, {Qt::Key_Backspace, none}}) << "ab" << 1 << ""
        << 1;
    QTestEventList wordRight = keys({{Qt::Key_Home, none}, {Qt::Key_Right, ctrl}});
    wordRight.addKeyClicks(QStringLiteral("X"));
    // From 0 the word step lands at 4, behind the space, so X goes in before "bar" and the cursor
    // ends at 5.
    QTest::newRow("word right") << "foo bar" << wordRight << "foo Xbar" << 5 << "" << 1;
    QTest::newRow("word left selects") << "foo bar" << keys({{Qt::Key_Left, ctrl | shift}}) << "foo bar" << 4 << "bar"
                                       << 0;
    // The cut leaves "cd" and the paste at the end makes "cdab": two changes, with the cursor
    // moves between them giving no signal.
    QTest::newRow("cut, then paste elsewhere") << "abcd"
                                               << keys({{Qt::Key_Home, none},
                                                        {Qt::Key_Right, shift},
                                                        {Qt::Key_Right, shift},
                                                        {Qt::Key_X, ctrl},
                                                        {Qt::Key_End, none},
                                                        {Qt::Key_V, ctrl}})
                                               << "cdab" << 4 << "" << 2;
    QTestEventList undoTyping = typing;
    undoTyping.addKeyClick(Qt::Key_Z, ctrl);
    // Three signals for "abc" and one for the undo, which takes back the whole run and puts the
    // cursor at 1, behind the "x".
    QTest::newRow("a run of typing is one undo step") << "x" << undoTyping << "x" << 1 << "" << 4;
    QTestEventList redoTyping = undoTyping;
    redoTyping.addKeyClick(Qt::Key_Z, ctrl | shift);
    QTest::newRow("redo") << "x" << redoTyping << "xabc" << 4 << "" << 5;
    QTestEventList separated;
    separated.addKeyClicks(QStringLiteral("ab"));
    separated.addKeyClick(Qt::Key_Left);
    separated.addKeyClicks(QStringLiteral("c"));
    separated.addKeyClick(Qt::Key_Z, ctrl);
    // "ab", then Left to 1, then "c" makes "acb". The undo takes out just the c, since the move
    // closed the first step, and leaves the cursor at 1. Signals: 3 typed, 1 undone.
    QTest::newRow("moving the cursor ends a step") << "" << separated << "ab" << 1 << "" << 4;
    // Three erasures give three signals, and one undo brings back all three characters with a
    // fourth.
    QTest::newRow("a run of erasing is one undo step")
        << "abcd"
        << keys({{Qt::Key_Backspace, none}, {Qt::Key_Backspace, none}, {Qt::Key_Backspace, none}, {Qt::Key_Z, ctrl}})
        << "abcd" << 4 << "" << 4;
    // The undo brings back the selection as well as the text, with the cursor at its end.
    QTest::newRow("undo restores the selection")
        << "abcd" << keys({{Qt::Key_A, ctrl}, {Qt::Key_Delete, none}, {Qt::Key_Z, ctrl}}) << "abcd" << 4 << "abcd" << 2;
    // The initial text came from setText() and is no step, so Ctrl+Z changes nothing and sends no
    // signal.
    QTest::newRow("nothing to undo") << "abc" << keys({{Qt::Key_Z, ctrl}}) << "abc" << 3 << "" << 0;
}

void tst_EntryField::editing()
{
    QFETCH(QString, initial);
    QFETCH(QTestEventList, events);
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QString, selected);
    QFETCH(int, changes);

    // Leaves the cursor at the end of the text, which is where the rows start counting from.
    m_field->setText(initial);
    QSignalSpy changed(m_field, &EntryField::textChanged);
    events.simulate(m_field);

    QCOMPARE(m_field->text(), text);
    QCOMPARE(m_field->cursorPosition(), cursor);
    QCOMPARE(m_field->selectedText(), selected);
    QCOMPARE(changed.size(), changes);
    // Each signal carries the text as it was then; the last, the text now.
    if (!changed.isEmpty())
        QCOMPARE(changed.last().at(0).toString(), text);
}

// A field pastes hex as copied only once asked to: then Ctrl+Shift+V puts
// the clipboard's bytes in as digits, over the selection, as one edit.
void tst_EntryField::pasteHexOnlyWhenAsked()
{
    QVERIFY(!m_field->pastesHex());
    QGuiApplication::clipboard()->setText(QStringLiteral("0x41, 0x42"));
    QSignalSpy changed(m_field, &EntryField::textChanged);
    QTest::keyClick(m_field, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The field began empty, so an empty text shows that the shortcut did nothing while hex
    // pasting was off.
    QCOMPARE(m_field->text(), QString());
    QCOMPARE(changed.size(), 0);

    m_field->setPastesHex(true);
    // Asking for it adds a single action to the field; turning it off at the end of the test has
    // to remove that action again.
    QCOMPARE(m_field->actions().size(), 1);
    QTest::keyClick(m_field, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The 0x prefixes, the comma and the blank are dropped: "0x41, 0x42" gives "4142".
    QCOMPARE(m_field->text(), QStringLiteral("4142"));
    QCOMPARE(changed.size(), 1);
    // Selects the last two digits, "42", for the next paste to replace.
    m_field->setSelection(2, 2);
    QGuiApplication::clipboard()->setText(QStringLiteral("发 ff\n"));
    QTest::keyClick(m_field, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Of "发 ff" and the line break only the two digits count, and they are put in upper case, so
    // "42" becomes "FF" and the cursor stands behind it at 4.
    QCOMPARE(m_field->text(), QStringLiteral("41FF"));
    QCOMPARE(m_field->cursorPosition(), 4);
    // Taking out the selection and putting in the digits is one step, so a single undo gives
    // "4142" back.
    QTest::keyClick(m_field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_field->text(), QStringLiteral("4142"));

    m_field->setPastesHex(false);
    QVERIFY(m_field->actions().isEmpty());
}

void tst_EntryField::pasteIsOneUndoStep()
{
    QString clip;
    // 200,000 times 16 digits make 3,200,000 characters, enough for work done character by
    // character to show in the running time.
    for (int i = 0; i < 200'000; ++i)
        clip += QLatin1String("0123456789ABCDEF");
    QGuiApplication::clipboard()->setText(clip);
    m_field->setText(QStringLiteral("<>"));
    // Puts the cursor between "<" and ">", so the paste has text on both sides to keep.
    QTest::keyClick(m_field, Qt::Key_Left);
    QSignalSpy changed(m_field, &EntryField::textChanged);

    QTest::keyClick(m_field, Qt::Key_V, Qt::ControlModifier);
    // One signal for the whole paste: whoever listens handles the long text once.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_field->text(), QLatin1Char('<') + clip + QLatin1Char('>'));
    QCOMPARE(m_field->cursorPosition(), 1 + clip.size());

    QTest::keyClick(m_field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(m_field->text(), QStringLiteral("<>"));
    QCOMPARE(m_field->cursorPosition(), 1);
    // setText() left no step behind and the paste was one, so a single undo empties the history.
    QVERIFY(!m_field->isUndoAvailable());

    QTest::keyClick(m_field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(changed.size(), 3);
    // The redo puts the clip back between the two brackets, hence the 2 on top of its length.
    QCOMPARE(m_field->text().size(), clip.size() + 2);
}

void tst_EntryField::textFromCode()
{
    QSignalSpy changed(m_field, &EntryField::textChanged);
    m_field->setText(QStringLiteral("abc"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_field->cursorPosition(), 3);
    // The same text again is no change.
    m_field->setText(QStringLiteral("abc"));
    QCOMPARE(changed.size(), 1);
    // Text from code is no edit of the user's: nothing to undo.
    QTest::keyClicks(m_field, QStringLiteral("d"));
    // The typed d was signal 2 and this is signal 3. It also drops the step for the d, which no
    // longer fits the text: undoing it would take a character out of "xyz".
    m_field->setText(QStringLiteral("xyz"));
    QVERIFY(!m_field->isUndoAvailable());
    QCOMPARE(changed.size(), 3);
    // The user-visible property is the text, readable and writable from outside.
    QCOMPARE(m_field->metaObject()->userProperty().name(), "text");
    // True only for a declared, writable property; an unknown name would make a dynamic one and
    // return false.
    QVERIFY(m_field->setProperty("text", QStringLiteral("42")));
    QCOMPARE(m_field->property("text").toString(), QStringLiteral("42"));
    // Writing through the property signals a change just as setText() does.
    QCOMPARE(changed.size(), 4);
}

namespace {

// Where the caret stands before the character at position, in the field.
QPoint caretAt(EntryField *field, qsizetype position)
{
    // Measuring moves the cursor, so it is done before the click under test. The point is in the
    // field's own coordinates and holds while the text does not scroll.
    field->setCursorPosition(position);
    return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
}

} // namespace

void tst_EntryField::mouseSelects()
{
    m_field->setText(QStringLiteral("abcdefghij"));
    const QPoint at2 = caretAt(m_field, 2);
    const QPoint at6 = caretAt(m_field, 6);
    // If the caret rectangle did not follow the cursor, both clicks would land on one spot; this
    // tells that apart from a wrong selection.
    QVERIFY(at2.x() < at6.x());

    QTest::mouseClick(m_field, Qt::LeftButton, Qt::NoModifier, at2);
    QCOMPARE(m_field->cursorPosition(), 2);
    QVERIFY(!m_field->hasSelectedText());

    // Extends from the cursor the plain click left at 2 up to 6: "cdef".
    QTest::mouseClick(m_field, Qt::LeftButton, Qt::ShiftModifier, at6);
    QCOMPARE(m_field->selectedText(), QStringLiteral("cdef"));

    // Dragged backwards from 6 to 2, the selected characters are the same, but the cursor ends at
    // the front.
    QTest::mousePress(m_field, Qt::LeftButton, Qt::NoModifier, at6);
    QTest::mouseMove(m_field, at2);
    QTest::mouseRelease(m_field, Qt::LeftButton, Qt::NoModifier, at2);
    QCOMPARE(m_field->selectedText(), QStringLiteral("cdef"));
    QCOMPARE(m_field->cursorPosition(), 2);

    m_field->setText(QStringLiteral("foo bar baz"));
    // 5 lies inside "bar", which runs from 4 to 7, so the double click has a letter on either
    // side.
    QTest::mouseDClick(m_field, Qt::LeftButton, Qt::NoModifier, caretAt(m_field, 5));
    QCOMPARE(m_field->selectedText(), QStringLiteral("bar"));
}

void tst_EntryField::keepsCursorInSight_data()
{
    // The piece repeated 100,000 times: 1,600,000 hex digits, or 400,000 Chinese characters.
    QTest::addColumn<QString>("unit");
    QTest::newRow("hex digits") << QStringLiteral("0123456789ABCDEF");
    QTest::newRow("double-byte") << QStringLiteral("中文字符");
}

// Along a text far wider than the field, the caret stays inside the field's
// line wherever the cursor goes.
void tst_EntryField::keepsCursorInSight()
{
    QFETCH(QString, unit);
    m_field->setText(unit.repeated(100'000));
    // Leaves out 2 pixels on the left and on the right, so a caret standing in the frame does not
    // count as in sight.
    const QRect inside = m_field->rect().adjusted(2, 0, -2, 0);
    // Asks for the caret rectangle anew on every call, since each move may scroll the line.
    const auto inSight = [&] {
        const QRect caret = m_field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        return inside.contains(caret.center());
    };
    const auto caretX = [&] { return m_field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); };
    // At the end the line is scrolled so that the caret stands at its right.
    QVERIFY(inSight());
    // In a field 200 wide the caret has to stand right of 150 here, and left of 50 after Home.
    // Being merely inside the field is not enough at the two ends.
    QVERIFY(caretX() > m_field->width() * 3 / 4);
    QTest::keyClick(m_field, Qt::Key_Home);
    QVERIFY(inSight());
    QVERIFY(caretX() < m_field->width() / 4);
    // Starts from 0, so 60 steps end at exactly 60: no character in either text takes more than
    // one UTF-16 unit.
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(m_field, Qt::Key_Right);
    QCOMPARE(m_field->cursorPosition(), 60);
    QVERIFY(inSight());
    // A jump of half the text, where the line has to scroll in one go and not step by step.
    m_field->setCursorPosition(m_field->text().size() / 2);
    QVERIFY(inSight());
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(m_field, Qt::Key_Left);
    QVERIFY(inSight());
    QTest::keyClick(m_field, Qt::Key_End);
    QVERIFY(inSight());
    // The field paints what it shows, whatever the text's length.
    QVERIFY(!m_field->grab().isNull());
}

void tst_EntryField::looksLikeLineEdit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");
    // A row with a selection must also ask for the focus; the test insists on it.
    QTest::newRow("empty") << "" << false << 0 << 0;
    QTest::newRow("empty, focused") << "" << true << 0 << 0;
    QTest::newRow("text") << "48656C6C6F" << false << 0 << 0;
    QTest::newRow("double-byte, focused") << QStringLiteral("Hello 中文") << true << 0 << 0;
    QTest::newRow("selection") << "48656C6C6F" << true << 2 << 4;
}

// Side by side with a line edit of the same size and state, the field is
// drawn pixel for pixel the same: frame, focus, text, caret and selection.
void tst_EntryField::looksLikeLineEdit()
{
    QFETCH(QString, text);
    QFETCH(bool, focused);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);

    // A caret that does not blink is on in both.
    QApplication::setCursorFlashTime(0);
    auto *lineEdit = new QLineEdit(m_window.get());
    // Moved down without a change of size, so the two images have the same dimensions and can be
    // compared pixel for pixel.
    lineEdit->setGeometry(m_field->geometry().translated(0, 25));
    lineEdit->show();
    // Takes the focus off the field, where init() put it, so that a row without focus draws both
    // widgets without it.
    m_window->setFocus();
    // Pictures one widget at a time. The focus goes back to the window afterwards, so the next
    // widget starts from the same state.
    const auto look = [&](QWidget *widget) {
        // The reason matters: a line edit that gets the focus by Tab selects all its text, while
        // the mouse reason leaves the selection as it was set.
        if (focused)
            widget->setFocus(Qt::MouseFocusReason);
        QImage image = widget->grab().toImage();
        m_window->setFocus();
        return image;
    };
    lineEdit->setText(text);
    m_field->setText(text);
    if (selectionLength > 0) {
        lineEdit->setSelection(selectionStart, selectionLength);
        m_field->setSelection(selectionStart, selectionLength);
        // Losing the focus drops a line edit's selection: the picture is
        // taken while focused.
        QVERIFY(focused);
    }
    const QImage theirs = look(lineEdit);
    // The focus has moved since the selection was first set, so it is set once more just before
    // the picture.
    if (selectionLength > 0)
        m_field->setSelection(selectionStart, selectionLength);
    const QImage ours = look(m_field);
    // The flash time holds for the whole application, so it is put back for later tests. This
    // comes before the comparison, because a failed QCOMPARE returns at once.
    QApplication::setCursorFlashTime(1000);
    QCOMPARE(ours, theirs);
}

void tst_EntryField::contextMenuAsLineEdit_data()
{
    // The rows vary what the entries' state can hang on: whether there is text, whether some or
    // all of it is selected, and whether the clipboard holds anything.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");
    QTest::addColumn<QString>("clipboard");
    QTest::newRow("empty") << "" << 0 << 0 << "";
    QTest::newRow("text, clipboard") << "abc" << 3 << 0 << "x";
    QTest::newRow("selection") << "abc" << 0 << 2 << "";
    QTest::newRow("all selected") << "abc" << 0 << 3 << "x";
}

// The menu is the line edit's: the same entries (Chinese, from Qt's own
// translation), enabled in the same states.
void tst_EntryField::contextMenuAsLineEdit()
{
    QFETCH(QString, text);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(QString, clipboard);

    // Set before the menus are made, so that both are built with the same clipboard.
    QGuiApplication::clipboard()->setText(clipboard);
    m_field->setText(text);
    m_field->setSelection(selectionStart, selectionLength);
    QLineEdit lineEdit(text);
    lineEdit.setSelection(selectionStart, selectionLength);

    // The caller owns a standard context menu, hence the unique_ptr for each.
    const std::unique_ptr<QMenu> ours(m_field->createStandardContextMenu());
    const std::unique_ptr<QMenu> theirs(lineEdit.createStandardContextMenu());
    // Writes a menu as one string per entry, with disabled ones marked, so a single comparison
    // covers order, wording and state. Separators come out with an empty text.
    const auto entries = [](const QMenu &menu) {
        QStringList list;
        for (const QAction *action : menu.actions())
            list << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        return list;
    };
    QCOMPARE(entries(*ours), entries(*theirs));
    // Qt's zh_CN translation writes Undo with 消.
    const QStringList texts = entries(*ours);
    QVERIFY(texts.constFirst().startsWith(QStringLiteral("撤消(&U)")));
    QVERIFY(texts.constLast().startsWith(QStringLiteral("全选")));
}

void tst_EntryField::inputMethod()
{
    QSignalSpy changed(m_field, &EntryField::textChanged);
    // Text still being composed is drawn in the field but is not part of it: text() stays empty
    // and no change is signalled.
    QInputMethodEvent composing(QStringLiteral("zhong"), {});
    QApplication::sendEvent(m_field, &composing);
    QCOMPARE(m_field->text(), QString());
    QCOMPARE(changed.size(), 0);
    // Has the field paint itself while the composition is open.
    QVERIFY(!m_field->grab().isNull());

    // An event with a commit string and no composing text ends the composition and puts in the
    // result as one change.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中"));
    QApplication::sendEvent(m_field, &commit);
    QCOMPARE(m_field->text(), QStringLiteral("中"));
    QCOMPARE(changed.size(), 1);
    // What an input method asks back: the text around the cursor and the cursor's place in it.
    QCOMPARE(m_field->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("中"));
    QCOMPARE(m_field->inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);
}

void tst_EntryField::historyKeepsItsBudget()
{
    // The budget is counted in characters: 6 and 4 make 10, which just fits, so both steps stay.
    EditHistory history(10);
    history.record({0, QString(), QStringLiteral("abcdef"), 0, 0}, EditHistory::Kind::Single);
    history.record({6, QString(), QStringLiteral("ghij"), 6, 6}, EditHistory::Kind::Single);
    QCOMPARE(history.size(), 10);
    // Past the budget the oldest step goes, never the newest.
    history.record({10, QString(), QStringLiteral("0123456789AB"), 10, 10}, EditHistory::Kind::Single);
    // The third step has 12 characters, more than the budget by itself. The two older ones go and
    // it is still kept, so size() may exceed the budget when a single step does.
    QCOMPARE(history.size(), 12);
    QVERIFY(history.canUndo());
    QCOMPARE(history.undo().inserted, QStringLiteral("0123456789AB"));
    // One undo is all there is, which proves that both older steps are gone.
    QVERIFY(!history.canUndo());
    QVERIFY(history.canRedo());
    // A new step drops what could have been made again.
    history.record({10, QString(), QStringLiteral("x"), 10, 10}, EditHistory::Kind::Single);
    QVERIFY(!history.canRedo());
    QCOMPARE(history.size(), 1);
}

QLineEdit *tst_EntryField::addLineEdit()
{
    // The window deletes it, so callers need not.
    auto *lineEdit = new QLineEdit(m_window.get());
    lineEdit->setGeometry(m_field->geometry().translated(0, 25));
    // Off by default in a line edit. It also matters for a plain press inside the selection, which
    // may then be the start of a drag.
    lineEdit->setDragEnabled(true);
    // A child added to a window already on screen stays hidden until it is shown.
    lineEdit->show();
    return lineEdit;
}

namespace {

// What a user sees of either widget's editing state.
template<typename Field>
QString stateOf(const Field *field)
{
    // The cursor tells which way a selection was made. The arg() calls are chained, so a text
    // under test must hold no marker such as "%2", which a later call would fill in.
    return QStringLiteral("text \"%1\", cursor %2, selected \"%3\"")
        .arg(field->text())
        .arg(field->cursorPosition())
        .arg(field->selectedText());
}

// Returned by value and not bound to a widget, so one list can be played on the line edit and then
// on the field.
QTestEventList keyClicks(std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list)
{
    QTestEventList events;
    for (const auto &[key, modifiers] : list)
        events.addKeyClick(key, modifiers);
    return events;
}

} // namespace

void tst_EntryField::undoAsLineEdit_data()
{
    // There is no column for the result: what the line edit does with the events is the expected
    // outcome.
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QTestEventList>("events");
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // Puts together the keys before, the text typed and the keys after. The first list comes by
    // value, so the caller's is not changed.
    const auto typed = [](QTestEventList events, const QString &text, QTestEventList after) {
        events.addKeyClicks(text);
        // A list owns its events: the others' are cloned.
        for (const QTestEvent *event : after)
            events.append(event->clone());
        return events;
    };
    const QTestEventList undo = keyClicks({{Qt::Key_Z, ctrl}});
    QTest::newRow("select all, backspace, type, undo")
        << "hello" << typed(keyClicks({{Qt::Key_A, ctrl}, {Qt::Key_Backspace, none}}), "xy", undo);
    QTest::newRow("select all, delete, type, undo")
        << "hello" << typed(keyClicks({{Qt::Key_A, ctrl}, {Qt::Key_Delete, none}}), "xy", undo);
    QTest::newRow("and redo") << "hello"
                              << typed(keyClicks({{Qt::Key_A, ctrl}, {Qt::Key_Backspace, none}}), "xy",
                                       keyClicks({{Qt::Key_Z, ctrl}, {Qt::Key_Z, ctrl | shift}}));
    // The cursor starts at the end, so Shift+Home selects all of "hello" for the cut.
    QTest::newRow("cut, type, undo") << "hello"
                                     << typed(keyClicks({{Qt::Key_Home, shift}, {Qt::Key_X, ctrl}}), "z", undo);
    QTest::newRow("word erased, type, undo") << "foo bar" << typed(keyClicks({{Qt::Key_Backspace, ctrl}}), "q", undo);
    // Shift+Left twice selects "lo". The first Backspace takes that out, the second takes the l
    // before it, and one undo follows.
    QTest::newRow("selection erased, more erased, undo") << "hello"
                                                         << keyClicks({{Qt::Key_Left, shift},
                                                                       {Qt::Key_Left, shift},
                                                                       {Qt::Key_Backspace, none},
                                                                       {Qt::Key_Backspace, none},
                                                                       {Qt::Key_Z, ctrl}});
    // "xab" loses its b before the undo, so typing and erasing meet without a cursor move between
    // them.
    QTest::newRow("typing, then erasing, undo")
        << "x" << typed(QTestEventList(), "ab", keyClicks({{Qt::Key_Backspace, none}, {Qt::Key_Z, ctrl}}));
    // "ab" replaces "hello" and loses its b. The two undos show where the line edit puts the
    // borders between these steps.
    QTest::newRow("typed over a selection, erased, undo twice")
        << "hello"
        << typed(keyClicks({{Qt::Key_A, ctrl}}), "ab",
                 keyClicks({{Qt::Key_Backspace, none}, {Qt::Key_Z, ctrl}, {Qt::Key_Z, ctrl}}));
}

// The same keys in a line edit and in the field leave the same text, cursor
// and selection: in particular, one undo takes back a selection taken out
// together with what was typed or erased after it.
void tst_EntryField::undoAsLineEdit()
{
    QFETCH(QString, initial);
    QFETCH(QTestEventList, events);

    // The line edit goes first and takes the focus from the field, which gets it back before its
    // own turn.
    QLineEdit *lineEdit = addLineEdit();
    lineEdit->setText(initial);
    lineEdit->setFocus(Qt::MouseFocusReason);
    events.simulate(lineEdit);
    // Kept as a string, so nothing that happens to the line edit later can alter it.
    const QString theirs = stateOf(lineEdit);

    m_field->setText(initial);
    m_field->setFocus(Qt::MouseFocusReason);
    events.simulate(m_field);
    QCOMPARE(stateOf(m_field), theirs);
}

namespace {

// Where the caret stands before each character of the widget's text, and
// after the last: the field and a line edit draw the same text the same.
template<typename Field>
QList<QPoint> caretPlaces(Field *field)
{
    // One place more than there are characters: the 15 of "foo bar baz qux" give places 0 to 15.
    // The walk leaves the cursor at the end with nothing selected, so callers set their selection
    // afterwards. The places hold only for a text short enough not to scroll.
    QList<QPoint> places;
    for (int position = 0; position <= field->text().size(); ++position) {
        field->setCursorPosition(position);
        places.append(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center());
    }
    return places;
}

void play(QWidget *widget, const QList<QPoint> &places, const MouseSteps &steps)
{
    // The buttons down at the moment. Each step keeps it up to date, as a Move has to report them.
    Qt::MouseButtons held;
    for (const MouseStep &step : steps) {
        const QPoint at = places.at(step.at);
        switch (step.kind) {
        case MouseStep::Press:
            QTest::mousePress(widget, step.button, step.modifiers, at);
            held |= step.button;
            break;
        case MouseStep::Release:
            QTest::mouseRelease(widget, step.button, step.modifiers, at);
            held &= ~step.button;
            break;
        case MouseStep::DoubleClick: {
            // As the system sends a double click: a click, then a press
            // with the double click behind it.
            QTest::mouseClick(widget, step.button, step.modifiers, at);
            QTest::mousePress(widget, step.button, step.modifiers, at);
            // Sent by hand because QTest::mouseDClick() would also release the button, and the
            // rows need it held to drag on by words.
            QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), step.button, step.button,
                                    step.modifiers);
            QApplication::sendEvent(widget, &doubleClick);
            held |= step.button;
            break;
        }
        case MouseStep::Move: {
            // A move has no button of its own, hence NoButton; the held ones passed beside it are
            // what make it a drag.
            QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, held, step.modifiers);
            QApplication::sendEvent(widget, &move);
            break;
        }
        }
    }
}

} // namespace

void tst_EntryField::mouseAsLineEdit_data()
{
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");
    QTest::addColumn<MouseSteps>("steps");
    using S = MouseStep;
    // The text is "foo bar baz qux"; "bar" is 4 to 7.
    QTest::newRow("click") << 0 << 0 << MouseSteps{{S::Press, 5}, {S::Release, 5}};
    QTest::newRow("drag") << 0 << 0 << MouseSteps{{S::Press, 2}, {S::Move, 6}, {S::Release, 6}};
    // The click without Shift sets the anchor at 2, and the one with Shift extends the selection
    // to 9.
    QTest::newRow("shift click") << 0 << 0
                                 << MouseSteps{{S::Press, 2},
                                               {S::Release, 2},
                                               {S::Press, 9, Qt::LeftButton, Qt::ShiftModifier},
                                               {S::Release, 9, Qt::LeftButton, Qt::ShiftModifier}};
    QTest::newRow("double click") << 0 << 0 << MouseSteps{{S::DoubleClick, 5}, {S::Release, 5}};
    // The third press follows at the same place with no pause, so it falls within the double-click
    // interval.
    QTest::newRow("triple click") << 0 << 0
                                  << MouseSteps{{S::DoubleClick, 5}, {S::Release, 5}, {S::Press, 5}, {S::Release, 5}};
    // The drag begins with "bar" selected and ends at 9, inside "baz", which runs from 8 to 11.
    QTest::newRow("double click, drag on") << 0 << 0 << MouseSteps{{S::DoubleClick, 5}, {S::Move, 9}, {S::Release, 9}};
    // The other direction: from "bar" back to 1, inside "foo".
    QTest::newRow("double click, drag back")
        << 0 << 0 << MouseSteps{{S::DoubleClick, 5}, {S::Move, 1}, {S::Release, 1}};
    // Selection 4 with length 3 is "bar", and 5 lies inside it. Such a press might begin a drag,
    // so what it does to the selection may have to wait for the release.
    QTest::newRow("click inside the selection") << 4 << 3 << MouseSteps{{S::Press, 5}, {S::Release, 5}};
    QTest::newRow("shift click inside the selection") << 4 << 3
                                                      << MouseSteps{{S::Press, 5, Qt::LeftButton, Qt::ShiftModifier},
                                                                    {S::Release, 5, Qt::LeftButton, Qt::ShiftModifier}};
    QTest::newRow("click outside the selection") << 4 << 3 << MouseSteps{{S::Press, 10}, {S::Release, 10}};
}

// The same clicks and drags on a line edit and on the field select the same.
void tst_EntryField::mouseAsLineEdit()
{
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(MouseSteps, steps);
    const QString text = QStringLiteral("foo bar baz qux");

    QLineEdit *lineEdit = addLineEdit();
    lineEdit->setText(text);
    // Measured before the selection is set, since measuring moves the cursor.
    const QList<QPoint> theirPlaces = caretPlaces(lineEdit);
    lineEdit->setFocus(Qt::MouseFocusReason);
    lineEdit->setSelection(selectionStart, selectionLength);
    play(lineEdit, theirPlaces, steps);
    const QString theirs = stateOf(lineEdit);

    m_field->setText(text);
    // Measured again on the field itself, so that each widget is clicked by its own caret places.
    const QList<QPoint> ourPlaces = caretPlaces(m_field);
    m_field->setFocus(Qt::MouseFocusReason);
    m_field->setSelection(selectionStart, selectionLength);
    play(m_field, ourPlaces, steps);
    QCOMPARE(stateOf(m_field), theirs);
}

void tst_EntryField::dropAsLineEdit_data()
{
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");
    // Place of the drop, as an index into the caret places; 15 is the end of the text.
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("dropped");
    QTest::newRow("text") << 0 << 0 << 4 << "text/plain" << QByteArray("new ");
    QTest::newRow("text at the end") << 0 << 0 << 15 << "text/plain" << QByteArray("!");
    // The drop at 9 is outside the selected "bar", which runs from 4 to 7, so this shows what
    // becomes of a selection that was not dropped on.
    QTest::newRow("text over a selection") << 4 << 3 << 9 << "text/plain" << QByteArray("X");
    // Only the format counts here; the bytes just have to be there.
    QTest::newRow("not text") << 0 << 0 << 4 << "image/png" << QByteArray("\x89PNG");
}

// Text dragged over the field and dropped goes where it is dropped, as in a
// line edit; what is not text is refused.
void tst_EntryField::dropAsLineEdit()
{
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(int, at);
    QFETCH(QString, format);
    QFETCH(QByteArray, dropped);
    const QString text = QStringLiteral("foo bar baz qux");
    // Shared by both widgets. The events hold a mere pointer to it, so it has to outlive them.
    QMimeData data;
    data.setData(format, dropped);

    // Gives back the whole course as a string: whether the drag was let in, whether the drop was
    // taken and with which action, and the state after it.
    const auto drop = [&](auto *field, const QList<QPoint> &places) {
        field->setSelection(selectionStart, selectionLength);
        QDragEnterEvent enter(places.at(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        QString result = QStringLiteral("enter %1").arg(enter.isAccepted());
        // A drag that is refused on entering does not go on to a drop, so none is sent.
        if (enter.isAccepted()) {
            QDropEvent dropEvent(places.at(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(field, &dropEvent);
            result += QStringLiteral(", drop %1 %2").arg(dropEvent.isAccepted()).arg(dropEvent.dropAction());
        }
        return result + QStringLiteral(", ") + stateOf(field);
    };
    QLineEdit *lineEdit = addLineEdit();
    lineEdit->setText(text);
    const QString theirs = drop(lineEdit, caretPlaces(lineEdit));
    m_field->setText(text);
    QCOMPARE(drop(m_field, caretPlaces(m_field)), theirs);
    // If both widgets ignored the drop they would still agree, so the text is also looked for in
    // the field.
    if (format == QLatin1String("text/plain"))
        QVERIFY(m_field->text().contains(QString::fromLatin1(dropped)));
}

// Pressed inside the selection and moved on, the field hands the selected
// text to a drag as a line edit does, and keeps its selection.
void tst_EntryField::dragOutAsLineEdit()
{
    const QString text = QStringLiteral("foo bar baz qux");
    const auto dragOut = [&](auto *field) {
        field->setText(text);
        const QList<QPoint> places = caretPlaces(field);
        field->setFocus(Qt::MouseFocusReason);
        // Selects "bar"; the press that follows at 5 is inside it, which is where a drag of text
        // can begin.
        field->setSelection(4, 3);
        QTest::mousePress(field, Qt::LeftButton, Qt::NoModifier, places.at(5));
        // Straight down and 5 pixels past the distance Qt asks for, so the move counts as a drag
        // and not as an unsteady click.
        const QPoint away = places.at(5) + QPoint(0, QApplication::startDragDistance() + 5);
        QMouseEvent move(QEvent::MouseMove, away, field->mapToGlobal(away), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(field, &move);
        // The drag is over (no one takes it here) but not yet deleted.
        const QDrag *drag = field->template findChild<QDrag *>();
        QString result =
            drag ? QStringLiteral("dragged \"%1\"").arg(drag->mimeData()->text()) : QStringLiteral("no drag");
        // Ends the press, so the state is read with no button down.
        QTest::mouseRelease(field, Qt::LeftButton, Qt::NoModifier, away);
        return result + QStringLiteral(", ") + stateOf(field);
    };
    const QString theirs = dragOut(addLineEdit());
    // "no drag" from both would compare equal, so the line edit must be seen to drag "bar".
    QVERIFY(theirs.startsWith(QStringLiteral("dragged \"bar\"")));
    QCOMPARE(dragOut(m_field), theirs);
}

void tst_EntryField::primarySelectionAsLineEdit_data()
{
    // The keys run first and the mouse steps after them; each row fills in one of the two and
    // leaves the other empty.
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<MouseSteps>("steps");
    using S = MouseStep;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    QTest::newRow("shift home") << keyClicks({{Qt::Key_Home, shift}}) << MouseSteps();
    QTest::newRow("shift left") << keyClicks({{Qt::Key_Left, shift}, {Qt::Key_Left, shift}}) << MouseSteps();
    QTest::newRow("select all") << keyClicks({{Qt::Key_Home, Qt::NoModifier}, {Qt::Key_A, Qt::ControlModifier}})
                                << MouseSteps();
    // Selects nothing, so the primary selection should still be the "before" put there in advance.
    // The plain click further down is the same case for the mouse.
    QTest::newRow("moving selects nothing") << keyClicks({{Qt::Key_Left, Qt::NoModifier}}) << MouseSteps();
    QTest::newRow("mouse drag") << QTestEventList() << MouseSteps{{S::Press, 2}, {S::Move, 6}, {S::Release, 6}};
    QTest::newRow("double click") << QTestEventList() << MouseSteps{{S::DoubleClick, 9}, {S::Release, 9}};
    QTest::newRow("click") << QTestEventList() << MouseSteps{{S::Press, 2}, {S::Release, 2}};
}

// Where the system has a primary selection (X11), what the user selects by
// keys or by the mouse becomes it, as in a line edit.
void tst_EntryField::primarySelectionAsLineEdit()
{
    QFETCH(QTestEventList, keys);
    QFETCH(MouseSteps, steps);
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A platform without a primary selection has nothing to compare, so the test is skipped, not
    // failed.
    if (!clipboard->supportsSelection())
        QSKIP("This platform has no primary selection");
    const QString text = QStringLiteral("foo bar baz qux");
    const auto select = [&](auto *field) {
        field->setText(text);
        const QList<QPoint> places = caretPlaces(field);
        // The rows with keys count from the end of the text. The cast is there because a line edit
        // takes its position as an int.
        field->setCursorPosition(int(text.size()));
        field->setFocus(Qt::MouseFocusReason);
        // Set after the text and the measuring, so that whatever replaces it comes from the keys
        // or the mouse steps.
        clipboard->setText(QStringLiteral("before"), QClipboard::Selection);
        keys.simulate(field);
        play(field, places, steps);
        return QStringLiteral("primary \"%1\", ").arg(clipboard->text(QClipboard::Selection)) + stateOf(field);
    };
    const QString theirs = select(addLineEdit());
    QCOMPARE(select(m_field), theirs);
}

// The middle button pastes the primary selection where it is pressed, as
// in a line edit, and the paste is an undo step of its own.
void tst_EntryField::middleClickPastesAsLineEdit()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        QSKIP("This platform has no primary selection");
    const QString text = QStringLiteral("foo bar baz qux");
    const auto paste = [&](auto *field) {
        field->setText(text);
        const QList<QPoint> places = caretPlaces(field);
        field->setFocus(Qt::MouseFocusReason);
        // Selects "foo", away from the place pressed, to show that the paste neither replaces it
        // nor lands there.
        field->setSelection(0, 3);
        // Set last, so that nothing done to prepare the widget can replace it.
        clipboard->setText(QStringLiteral("MID"), QClipboard::Selection);
        play(field, places, {{MouseStep::Press, 8, Qt::MiddleButton}, {MouseStep::Release, 8, Qt::MiddleButton}});
        QString result = stateOf(field);
        // Types a character and undoes it. Were the paste and the typing one step, the undo would
        // take out "MID" too, and the second state would show it.
        QTest::keyClicks(field, QStringLiteral("z"));
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        return result + QStringLiteral("; then ") + stateOf(field);
    };
    const QString theirs = paste(addLineEdit());
    // Pins down the result itself: "MID" goes in at 8, before "baz", and "foo" stays.
    QVERIFY(theirs.startsWith(QStringLiteral("text \"foo bar MIDbaz qux\"")));
    QCOMPARE(paste(m_field), theirs);
}

// The primary selection is offered as a part of the field's own string: it
// gives that part when asked, and still gives it once the field lets go of
// the string to change it.
void tst_EntryField::offeredTextIsShared()
{
    QString text = QStringLiteral("0123456789");
    // Offers 5 characters from position 2 on: "23456".
    SharedTextMimeData offered(text, 2, 5);
    QCOMPARE(offered.text(), QStringLiteral("23456"));
    QVERIFY(offered.hasText());
    // Has to come before the change: the replacement turns the string into "012x789", where the
    // offered part can no longer be found.
    offered.letGoOf(text);
    text.replace(3, 4, QStringLiteral("x"));
    QCOMPARE(offered.text(), QStringLiteral("23456"));
}

namespace {

// What a screen reader learns of a text field.
QStringList accessibleReading(QWidget *widget)
{
    // Qt keeps the interface, so it is not deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    // A missing interface becomes an entry in the list, so it shows up as a difference in the
    // comparison and not as a crash.
    if (!accessible)
        return {QStringLiteral("no interface")};
    QStringList reading;
    reading << QStringLiteral("role %1").arg(accessible->role());
    const QAccessible::State state = accessible->state();
    reading << QStringLiteral("editable %1, selectable %2, focusable %3")
                   .arg(state.editable)
                   .arg(state.selectableText)
                   .arg(state.focusable);
    reading << QStringLiteral("value \"%1\"").arg(accessible->text(QAccessible::Value));
    QAccessibleTextInterface *text = accessible->textInterface();
    if (!text)
        return reading << QStringLiteral("no text interface");
    reading << QStringLiteral("count %1, caret %2, selections %3")
                   .arg(text->characterCount())
                   .arg(text->cursorPosition())
                   .arg(text->selectionCount());
    // Zero to begin with, so both widgets' readings start alike even where a call writes nothing
    // to them.
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    // The end is exclusive: text(1, 3) is characters 1 and 2.
    reading << QStringLiteral("selection %1-%2, text(1, 3) \"%3\"").arg(start).arg(end).arg(text->text(1, 3));
    const int count = text->characterCount();
    for (const QAccessible::TextBoundaryType boundary :
         {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
          QAccessible::LineBoundary, QAccessible::NoBoundary}) {
        // Qt's own reading runs forever at the end of a text by words or
        // sentences: the line edit is not asked there (nor at the caret,
        // -2, when the caret is there).
        QList<int> offsets{0, 5, count - 1};
        if (text->cursorPosition() < count)
            offsets << -2;
        if (boundary != QAccessible::WordBoundary && boundary != QAccessible::SentenceBoundary)
            offsets << count;
        for (const int offset : offsets) {
            // Each entry names its boundary and offset, so a difference in the lists points to the
            // call behind it.
            QString line = QStringLiteral("boundary %1 at %2:").arg(int(boundary)).arg(offset);
            // The three calls share start and end, so each result is written down before the next
            // call.
            const QString at = text->textAtOffset(offset, boundary, &start, &end);
            line += QStringLiteral(" at \"%1\" %2-%3").arg(at).arg(start).arg(end);
            const QString before = text->textBeforeOffset(offset, boundary, &start, &end);
            line += QStringLiteral(" before \"%1\" %2-%3").arg(before).arg(start).arg(end);
            const QString after = text->textAfterOffset(offset, boundary, &start, &end);
            line += QStringLiteral(" after \"%1\" %2-%3").arg(after).arg(start).arg(end);
            reading << line;
        }
    }
    reading << QStringLiteral("editable text interface %1").arg(accessible->editableTextInterface() != nullptr);
    return reading;
}

} // namespace

void tst_EntryField::accessibleAsLineEdit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("words") << "Hello there. Two sentences here" << 0 << 0;
    QTest::newRow("caret inside") << "Hello there. Two sentences here" << 8 << 0;
    QTest::newRow("selection") << "48 65 6C 6C 6F" << 3 << 5;
    // A negative length runs to the left: from 8 back to 3. It covers the same "65 6C" as the row
    // above, but with the cursor at 3 and not at 8.
    QTest::newRow("backward selection") << "48 65 6C 6C 6F" << 8 << -5;
    // Selects two characters inside the Chinese run, which has no spaces to part its words.
    QTest::newRow("double-byte") << QStringLiteral("Hi 中文字符 and more") << 4 << 2;
}

// A screen reader reads the field as it reads a line edit: an editable
// text with its text, caret and selection, by characters, words, sentences
// and lines.
void tst_EntryField::accessibleAsLineEdit()
{
    QFETCH(QString, text);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);

    QLineEdit *lineEdit = addLineEdit();
    lineEdit->setText(text);
    lineEdit->setSelection(selectionStart, selectionLength);
    m_field->setText(text);
    m_field->setSelection(selectionStart, selectionLength);
    const QStringList theirs = accessibleReading(lineEdit);
    QCOMPARE(accessibleReading(m_field), theirs);

    QAccessibleTextInterface *ours = QAccessible::queryAccessibleInterface(m_field)->textInterface();
    // Where a line edit's reading never returns (a word at the end, or at a
    // Chinese start), the field's gives the word there.
    int chineseStart = 0;
    int chineseEnd = 0;
    m_field->setText(QStringLiteral("中文字符"));
    // Asked of the field alone. Start and end begin as 0, so it is the end above 0 that shows a
    // word was found.
    ours->textAtOffset(0, QAccessible::WordBoundary, &chineseStart, &chineseEnd);
    QCOMPARE(chineseStart, 0);
    QVERIFY(chineseEnd > 0);
    // The checks below are about the row's own text, so it is put back.
    m_field->setText(text);
    // At the end of the text, the word is the last one.
    int start = 0;
    int end = 0;
    const QString lastWord = ours->textAtOffset(int(text.size()), QAccessible::WordBoundary, &start, &end);
    // The word returned must be the very span reported with it; in an empty text both are empty.
    QCOMPARE(lastWord, text.mid(start, end - start));
    if (!text.isEmpty())
        QCOMPARE(end, text.size());
    // Where the field draws a character is where the reader is told it is.
    if (!text.isEmpty()) {
        const QRect first = ours->characterRect(0);
        QVERIFY(!first.isEmpty());
        // There and back: a point one pixel inside the character's rectangle must lead to that
        // character again. The second check uses character 2, so a text that is not empty needs at
        // least 3.
        QCOMPARE(ours->offsetAtPoint(first.topLeft() + QPoint(1, 1)), 0);
        QCOMPARE(ours->offsetAtPoint(ours->characterRect(2).topLeft() + QPoint(1, 1)), 2);
        const QRect theirFirst = QAccessible::queryAccessibleInterface(lineEdit)->textInterface()->characterRect(0);
        // (A line edit's reader leaves out the frame and margin on the left.)
        QCOMPARE(first.width(), theirFirst.width());
    }
}

void tst_EntryField::accessibleEditsAsLineEdit_data()
{
    // Picks the call made in the test. Each operation reads just the columns it needs: "value"
    // ignores start and end, and "caret" takes the start.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("text");
    QTest::newRow("insert") << "insert" << 4 << 4 << "new ";
    // In "foo bar baz" 3 to 7 is " bar", the end being exclusive, so "foo baz" should be left.
    QTest::newRow("delete") << "delete" << 3 << 7 << "";
    QTest::newRow("replace") << "replace" << 4 << 7 << "BAR";
    QTest::newRow("set value") << "value" << 0 << 0 << "all new";
    // From 2 up to but not including 9 is "o bar b".
    QTest::newRow("select") << "select" << 2 << 9 << "";
    QTest::newRow("deselect") << "deselect" << 2 << 9 << "";
    QTest::newRow("move the caret") << "caret" << 6 << 6 << "";
}

// What a screen reader changes in the field, it changes as in a line edit.
void tst_EntryField::accessibleEditsAsLineEdit()
{
    QFETCH(QString, operation);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, text);
    const auto change = [&](auto *field) {
        field->setText(QStringLiteral("foo bar baz"));
        // Selects "o b", which gives "deselect" something to clear and has the edits made while a
        // selection stands.
        field->setSelection(2, 3);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
        QAccessibleEditableTextInterface *editable = accessible->editableTextInterface();
        QAccessibleTextInterface *reading = accessible->textInterface();
        if (!editable || !reading)
            return QStringLiteral("not editable");
        if (operation == QLatin1String("insert"))
            editable->insertText(start, text);
        else if (operation == QLatin1String("delete"))
            editable->deleteText(start, end);
        else if (operation == QLatin1String("replace"))
            editable->replaceText(start, end, text);
        else if (operation == QLatin1String("value"))
            accessible->setText(QAccessible::Value, text);
        else if (operation == QLatin1String("select"))
            reading->setSelection(0, start, end);
        else if (operation == QLatin1String("deselect"))
            reading->removeSelection(0);
        else
            reading->setCursorPosition(start);
        // arg() with both texts fills them in at once, so a "%2" inside the first would not be
        // replaced.
        QString result = QStringLiteral("text \"%1\", selected \"%2\"").arg(field->text(), field->selectedText());
        // The cursor is compared just for the operations that place it; after an edit the text and
        // the selection have to agree.
        if (operation == QLatin1String("caret") || operation == QLatin1String("select"))
            result += QStringLiteral(", cursor %1").arg(field->cursorPosition());
        return result;
    };
    const QString theirs = change(addLineEdit());
    QCOMPARE(change(m_field), theirs);
}

QTEST_MAIN(tst_EntryField)
#include "tst_entryfield.moc"
