#include "Application.h"
#include "EditHistory.h"
#include "EntryField.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTestEventList>

#include <memory>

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

private:
    std::unique_ptr<QWidget> m_window;
    EntryField *m_field = nullptr;
};

void tst_EntryField::initTestCase()
{
    SetUpApplication();
}

void tst_EntryField::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(300, 60);
    m_field = new EntryField(m_window.get());
    m_field->setGeometry(10, 10, 200, 20);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_field->setFocus(Qt::MouseFocusReason);
}

void tst_EntryField::cleanup()
{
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
    QTest::addColumn<int>("changes");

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
    QTest::newRow("typing") << "" << typing << "abc" << 3 << "" << 3;
    QTestEventList insertAtStart = keys({{Qt::Key_Home, none}});
    insertAtStart.addKeyClicks(QStringLiteral("a"));
    QTest::newRow("home, then type") << "bc" << insertAtStart << "abc" << 1 << "" << 1;
    QTestEventList replaceSelection = keys({{Qt::Key_Home, none}, {Qt::Key_Right, shift}, {Qt::Key_Right, shift}});
    replaceSelection.addKeyClicks(QStringLiteral("J"));
    QTest::newRow("shift selection replaced") << "hello" << replaceSelection << "Jllo" << 1 << "" << 1;
    QTest::newRow("shift selection") << "hello" << keys({{Qt::Key_Left, none}, {Qt::Key_Home, shift}}) << "hello"
                                     << 0 << "hell" << 0;
    QTest::newRow("left collapses a selection")
            << "hello" << keys({{Qt::Key_A, ctrl}, {Qt::Key_Left, none}}) << "hello" << 0 << "" << 0;
    QTest::newRow("select all, delete") << "hello" << keys({{Qt::Key_A, ctrl}, {Qt::Key_Delete, none}}) << "" << 0
                                        << "" << 1;
    QTest::newRow("backspace") << "abc" << keys({{Qt::Key_Backspace, none}}) << "ab" << 2 << "" << 1;
    QTest::newRow("delete at the start") << "abc" << keys({{Qt::Key_Home, none}, {Qt::Key_Delete, none}}) << "bc"
                                         << 0 << "" << 1;
    QTest::newRow("surrogate pair as one")
            << QStringLiteral("a\U0001F600b") << keys({{Qt::Key_Left, none}, {Qt::Key_Backspace, none}}) << "ab" << 1
            << "" << 1;
    QTestEventList wordRight = keys({{Qt::Key_Home, none}, {Qt::Key_Right, ctrl}});
    wordRight.addKeyClicks(QStringLiteral("X"));
    QTest::newRow("word right") << "foo bar" << wordRight << "foo Xbar" << 5 << "" << 1;
    QTest::newRow("word left selects")
            << "foo bar" << keys({{Qt::Key_Left, ctrl | shift}}) << "foo bar" << 4 << "bar" << 0;
    QTest::newRow("cut, then paste elsewhere")
            << "abcd"
            << keys({{Qt::Key_Home, none},
                     {Qt::Key_Right, shift},
                     {Qt::Key_Right, shift},
                     {Qt::Key_X, ctrl},
                     {Qt::Key_End, none},
                     {Qt::Key_V, ctrl}})
            << "cdab" << 4 << "" << 2;
    QTestEventList undoTyping = typing;
    undoTyping.addKeyClick(Qt::Key_Z, ctrl);
    QTest::newRow("a run of typing is one undo step") << "x" << undoTyping << "x" << 1 << "" << 4;
    QTestEventList redoTyping = undoTyping;
    redoTyping.addKeyClick(Qt::Key_Z, ctrl | shift);
    QTest::newRow("redo") << "x" << redoTyping << "xabc" << 4 << "" << 5;
    QTestEventList separated;
    separated.addKeyClicks(QStringLiteral("ab"));
    separated.addKeyClick(Qt::Key_Left);
    separated.addKeyClicks(QStringLiteral("c"));
    separated.addKeyClick(Qt::Key_Z, ctrl);
    QTest::newRow("moving the cursor ends a step") << "" << separated << "ab" << 1 << "" << 4;
    QTest::newRow("a run of erasing is one undo step")
            << "abcd"
            << keys({{Qt::Key_Backspace, none}, {Qt::Key_Backspace, none}, {Qt::Key_Backspace, none},
                     {Qt::Key_Z, ctrl}})
            << "abcd" << 4 << "" << 4;
    QTest::newRow("undo restores the selection")
            << "abcd" << keys({{Qt::Key_A, ctrl}, {Qt::Key_Delete, none}, {Qt::Key_Z, ctrl}}) << "abcd" << 4 << "abcd"
            << 2;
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

void tst_EntryField::pasteIsOneUndoStep()
{
    QString clip;
    for (int i = 0; i < 200'000; ++i)
        clip += QLatin1String("0123456789ABCDEF");
    QGuiApplication::clipboard()->setText(clip);
    m_field->setText(QStringLiteral("<>"));
    QTest::keyClick(m_field, Qt::Key_Left);
    QSignalSpy changed(m_field, &EntryField::textChanged);

    QTest::keyClick(m_field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_field->text(), QLatin1Char('<') + clip + QLatin1Char('>'));
    QCOMPARE(m_field->cursorPosition(), 1 + clip.size());

    QTest::keyClick(m_field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(m_field->text(), QStringLiteral("<>"));
    QCOMPARE(m_field->cursorPosition(), 1);
    QVERIFY(!m_field->isUndoAvailable());

    QTest::keyClick(m_field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(changed.size(), 3);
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
    m_field->setText(QStringLiteral("xyz"));
    QVERIFY(!m_field->isUndoAvailable());
    QCOMPARE(changed.size(), 3);
    // The user-visible property is the text, readable and writable from outside.
    QCOMPARE(m_field->metaObject()->userProperty().name(), "text");
    QVERIFY(m_field->setProperty("text", QStringLiteral("42")));
    QCOMPARE(m_field->property("text").toString(), QStringLiteral("42"));
    QCOMPARE(changed.size(), 4);
}

namespace {

// Where the caret stands before the character at position, in the field.
QPoint caretAt(EntryField *field, qsizetype position)
{
    field->setCursorPosition(position);
    return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
}

} // namespace

void tst_EntryField::mouseSelects()
{
    m_field->setText(QStringLiteral("abcdefghij"));
    const QPoint at2 = caretAt(m_field, 2);
    const QPoint at6 = caretAt(m_field, 6);
    QVERIFY(at2.x() < at6.x());

    QTest::mouseClick(m_field, Qt::LeftButton, Qt::NoModifier, at2);
    QCOMPARE(m_field->cursorPosition(), 2);
    QVERIFY(!m_field->hasSelectedText());

    QTest::mouseClick(m_field, Qt::LeftButton, Qt::ShiftModifier, at6);
    QCOMPARE(m_field->selectedText(), QStringLiteral("cdef"));

    QTest::mousePress(m_field, Qt::LeftButton, Qt::NoModifier, at6);
    QTest::mouseMove(m_field, at2);
    QTest::mouseRelease(m_field, Qt::LeftButton, Qt::NoModifier, at2);
    QCOMPARE(m_field->selectedText(), QStringLiteral("cdef"));
    QCOMPARE(m_field->cursorPosition(), 2);

    m_field->setText(QStringLiteral("foo bar baz"));
    QTest::mouseDClick(m_field, Qt::LeftButton, Qt::NoModifier, caretAt(m_field, 5));
    QCOMPARE(m_field->selectedText(), QStringLiteral("bar"));
}

void tst_EntryField::keepsCursorInSight_data()
{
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
    const QRect inside = m_field->rect().adjusted(2, 0, -2, 0);
    const auto inSight = [&] {
        const QRect caret = m_field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        return inside.contains(caret.center());
    };
    const auto caretX = [&] { return m_field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); };
    // At the end the line is scrolled so that the caret stands at its right.
    QVERIFY(inSight());
    QVERIFY(caretX() > m_field->width() * 3 / 4);
    QTest::keyClick(m_field, Qt::Key_Home);
    QVERIFY(inSight());
    QVERIFY(caretX() < m_field->width() / 4);
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(m_field, Qt::Key_Right);
    QCOMPARE(m_field->cursorPosition(), 60);
    QVERIFY(inSight());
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
    lineEdit->setGeometry(m_field->geometry().translated(0, 25));
    lineEdit->show();
    m_window->setFocus();
    const auto look = [&](QWidget *widget) {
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
    if (selectionLength > 0)
        m_field->setSelection(selectionStart, selectionLength);
    const QImage ours = look(m_field);
    QApplication::setCursorFlashTime(1000);
    QCOMPARE(ours, theirs);
}

void tst_EntryField::contextMenuAsLineEdit_data()
{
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

    QGuiApplication::clipboard()->setText(clipboard);
    m_field->setText(text);
    m_field->setSelection(selectionStart, selectionLength);
    QLineEdit lineEdit(text);
    lineEdit.setSelection(selectionStart, selectionLength);

    const std::unique_ptr<QMenu> ours(m_field->createStandardContextMenu());
    const std::unique_ptr<QMenu> theirs(lineEdit.createStandardContextMenu());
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
    QInputMethodEvent composing(QStringLiteral("zhong"), {});
    QApplication::sendEvent(m_field, &composing);
    QCOMPARE(m_field->text(), QString());
    QCOMPARE(changed.size(), 0);
    QVERIFY(!m_field->grab().isNull());

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中"));
    QApplication::sendEvent(m_field, &commit);
    QCOMPARE(m_field->text(), QStringLiteral("中"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_field->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("中"));
    QCOMPARE(m_field->inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);
}

void tst_EntryField::historyKeepsItsBudget()
{
    EditHistory history(10);
    history.record({0, QString(), QStringLiteral("abcdef"), 0, 0}, EditHistory::Kind::Single);
    history.record({6, QString(), QStringLiteral("ghij"), 6, 6}, EditHistory::Kind::Single);
    QCOMPARE(history.size(), 10);
    // Past the budget the oldest step goes, never the newest.
    history.record({10, QString(), QStringLiteral("0123456789AB"), 10, 10}, EditHistory::Kind::Single);
    QCOMPARE(history.size(), 12);
    QVERIFY(history.canUndo());
    QCOMPARE(history.undo().inserted, QStringLiteral("0123456789AB"));
    QVERIFY(!history.canUndo());
    QVERIFY(history.canRedo());
    // A new step drops what could have been made again.
    history.record({10, QString(), QStringLiteral("x"), 10, 10}, EditHistory::Kind::Single);
    QVERIFY(!history.canRedo());
    QCOMPARE(history.size(), 1);
}

QTEST_MAIN(tst_EntryField)
#include "tst_entryfield.moc"
