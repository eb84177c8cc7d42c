/*
 * Edits a single line of text of which just short stretches near the cursor or the visible part
 * are laid out. Typing, pasting, dropping and deleting pass through edit, which changes the text,
 * records a history step and emits textChanged; undo and redo replay such steps, while setText
 * clears the history. Cursor and anchor bound the selection and are equal when there is none.
 * Changes call scrollToCursor, which drops the cached layout and marks the scroll as pending; the
 * next shown() settles both for painting, hit tests and caret geometry.
 */
#include "EntryField.h"

#include "EntryFieldAccessible.h"
#include "HexCodec.h"
#include "HexWithBlanks.h"
#include "MessageBox.h"
#include "SharedTextMimeData.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <utility>

namespace {

// The space a line edit leaves between its contents' edges and the text.
constexpr int HorizontalMargin = 2;
constexpr int VerticalMargin = 1;
// How far around the cursor a boundary is looked for, and what an input
// method is shown of the text.
constexpr qsizetype BoundaryReach = 256;
constexpr qsizetype SurroundingReach = 1024;

// Characters a line shows as a blank rather than as a box or a break.
QChar shownAs(QChar c)
{
    // One character is swapped for one, so positions in the laid out text still match positions in
    // m_text. Tabs and newlines fall below 0x20 and become blanks.
    if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
        || c == QChar::ObjectReplacementCharacter)
        return QLatin1Char(' ');
    return c;
}

// The menu's texts are the line edit's own, so that Qt's translation
// gives them in the program's language.
QString lineEditText(const char *source)
{
    return QCoreApplication::translate("QLineEdit", source);
}

QString accelerator(QKeySequence::StandardKey key)
{
    // What follows a tab in an action's text is drawn in the shortcut column without becoming a
    // working shortcut; the field handles these keys itself. Where the platform hides shortcuts in
    // context menus the text stays bare.
    if (!QGuiApplication::styleHints()->showShortcutsInContextMenus())
        return QString();
    return QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
}

} // namespace

EntryField::EntryField(QWidget *parent) : QWidget(parent)
{
    // A function's static is initialised once, so the factory is installed with the first field
    // and not again with the next. The comma expression merely gives the static a value.
    static const bool accessible = (QAccessible::installFactory(&EntryFieldAccessible::create), true);
    Q_UNUSED(accessible)
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // Without this attribute Qt sends the widget no input method events.
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_MacShowFocusRect);
    setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
}

EntryField::~EntryField() = default;

// A text set from code is no edit: it clears the history instead of recording a step, and the
// cursor goes to the end. The same text again returns early and leaves history, cursor and
// selection as they are. The old string is kept until screen readers have been told.
void EntryField::setText(const QString &text)
{
    if (text == m_text)
        return;
    const QString old = std::exchange(m_text, text);
    m_history.clear();
    m_cursor = m_anchor = m_text.size();
    scrollToCursor();
    notifyTextReplaced(old);
    emit textChanged(m_text);
}

void EntryField::setCursorPosition(qsizetype position)
{
    moveCursor(std::clamp<qsizetype>(position, 0, m_text.size()), false);
}

// Start and end are clamped each on its own, and the cursor takes the end. In a text of 10, start
// 8 and length 5 select 8 to 10; start 6 and length -2 put the anchor at 6 and the cursor at 4.
// The anchor is set first because moveCursor already reports the selection.
void EntryField::setSelection(qsizetype start, qsizetype length)
{
    m_anchor = std::clamp<qsizetype>(start, 0, m_text.size());
    moveCursor(std::clamp<qsizetype>(start + length, 0, m_text.size()), true);
}

QString EntryField::selectedText() const
{
    return m_text.mid(selectionStart(), selectionEnd() - selectionStart());
}

void EntryField::selectAll()
{
    m_anchor = 0;
    moveCursor(m_text.size(), true);
}

// The cursor stays where it is and the anchor joins it. Unlike moveCursor this neither scrolls nor
// separates the history.
void EntryField::deselect()
{
    if (!hasSelectedText())
        return;
    m_anchor = m_cursor;
    notifyCursorMove();
    update();
}

// ------------------------------------------------------------- editing

void EntryField::replaceText(qsizetype position, qsizetype length, const QString &text)
{
    // A whole replacement (a paste over everything, a conversion) takes
    // the caller's string as it is.
    if (position == 0 && length == m_text.size()) {
        m_text = text;
    } else {
        // Strings share their data until one is modified. While another string still holds this
        // data, replace has to copy the whole text first, so the offered selection is dealt with
        // before the change.
        if (m_offered)
            m_offered->letGoOf(m_text);
        m_text.replace(position, length, text);
    }
    // The cached layout was made from the old text.
    invalidateShown();
}

// Replaces length characters at position by text and leaves the cursor behind them with nothing
// selected. In "abcdef" with anchor 2 and cursor 4, typing X calls edit(2, 2, "X"): the step holds
// position 2, removed "cd", inserted "X", cursor 4 and anchor 2, the text becomes "abXef" and the
// cursor 3.
void EntryField::edit(qsizetype position, qsizetype length, const QString &text, EditHistory::Kind kind)
{
    // Delete at the end of the text and Backspace at its start arrive here with nothing to do;
    // they leave no step and emit no signal.
    if (length == 0 && text.isEmpty())
        return;
    // Taken before the text changes, since it needs the removed characters and the old cursor and
    // anchor.
    EditHistory::Step step{position, m_text.mid(position, length), text, m_cursor, m_anchor};
    replaceText(position, length, text);
    // step.removed is read here, before the step is moved into the history.
    notifyTextChange(position, step.removed, text);
    m_history.record(std::move(step), kind);
    m_cursor = m_anchor = position + text.size();
    scrollToCursor();
    showCursor();
    emit textChanged(m_text);
}

// Replaces the selection; with none, start and end are equal and the text goes in at the cursor.
void EntryField::insertTyped(const QString &text, EditHistory::Kind kind)
{
    edit(selectionStart(), selectionEnd() - selectionStart(), text, kind);
}

// Runs a step backwards: what it inserted is taken out, what it removed is put back, and cursor
// and anchor return to where they were. In the example at edit, "X" at 2 gives way to "cd", which
// is selected again.
void EntryField::undo()
{
    if (!m_history.canUndo())
        return;
    const EditHistory::Step &step = m_history.undo();
    replaceText(step.position, step.inserted.size(), step.removed);
    m_cursor = step.cursorBefore;
    m_anchor = step.anchorBefore;
    scrollToCursor();
    showCursor();
    notifyTextChange(step.position, step.inserted, step.removed);
    notifyCursorMove();
    // The signal comes after the last use of step: a slot may call setText, which clears the
    // history that step can refer to. The same order holds in redo.
    emit textChanged(m_text);
}

// Runs a step forwards again. As after the edit itself, the cursor ends behind the inserted text
// and nothing is selected.
void EntryField::redo()
{
    if (!m_history.canRedo())
        return;
    const EditHistory::Step &step = m_history.redo();
    replaceText(step.position, step.removed.size(), step.inserted);
    m_cursor = m_anchor = step.position + step.inserted.size();
    scrollToCursor();
    showCursor();
    notifyTextChange(step.position, step.removed, step.inserted);
    emit textChanged(m_text);
}

void EntryField::copy() const
{
    if (hasSelectedText())
        QGuiApplication::clipboard()->setText(selectedText());
}

// The copy comes first, as the selection is gone after the removal. Without a selection both calls
// do nothing, so the clipboard keeps what it has.
void EntryField::cut()
{
    copy();
    deleteSelection();
}

void EntryField::paste()
{
    pasteFrom(QClipboard::Clipboard);
}

void EntryField::pasteFrom(QClipboard::Mode mode)
{
    const QString clip = QGuiApplication::clipboard()->text(mode);
    // An empty clipboard still goes on when something is selected: pasting nothing then deletes
    // the selection.
    if (clip.isEmpty() && !hasSelectedText())
        return;
    m_history.separate();
    insertTyped(clip, EditHistory::Kind::Single);
}

void EntryField::setPastesHex(bool pastes)
{
    if (pastes == pastesHex())
        return;
    if (!pastes) {
        // Deleting the action also takes it off the field and ends its shortcut; the null pointer
        // keeps it out of later context menus.
        delete std::exchange(m_pasteHex, nullptr);
        return;
    }
    m_pasteHex = new QAction(QStringLiteral("粘贴十六进制"), this);
    m_pasteHex->setObjectName(QStringLiteral("edit-paste-hex"));
    m_pasteHex->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    // The shortcut answers while this very field has the focus, so two fields in one window can
    // both have it without becoming ambiguous.
    m_pasteHex->setShortcutContext(Qt::WidgetShortcut);
    connect(m_pasteHex, &QAction::triggered, this, &EntryField::pasteHex);
    // Making the field the action's parent is not enough: a shortcut works once the action is
    // added to a widget.
    addAction(m_pasteHex);
}

// The clipboard's text is read into bytes and written out again by HexOfBytes, so the field
// receives that spelling and not the one on the clipboard. Text that cannot be read as hex brings
// up a message and changes nothing; an empty result still replaces a selection, as in pasteFrom.
void EntryField::pasteHex()
{
    const QString clip = QGuiApplication::clipboard()->text();
    const auto bytes = BytesOfPastedHex(clip);
    if (!bytes) {
        ShowMessageBox(QStringLiteral("HEX串非法！"), QStringLiteral("提示"), QMessageBox::Information);
        return;
    }
    if (bytes->isEmpty() && !hasSelectedText())
        return;
    m_history.separate();
    insertTyped(QString::fromLatin1(HexOfBytes(*bytes)), EditHistory::Kind::Single);
}

void EntryField::offerSelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!hasSelectedText() || !clipboard->supportsSelection())
        return;
    // Offered at every key that selects: the text is shared, not copied.
    m_offered = new SharedTextMimeData(m_text, selectionStart(), selectionEnd() - selectionStart());
    // The clipboard takes ownership of the mime data, so the field must not delete it.
    clipboard->setMimeData(m_offered, QClipboard::Selection);
}

void EntryField::deleteSelection()
{
    if (hasSelectedText())
        insertTyped(QString(), EditHistory::Kind::Removal);
}

// Unlike setText with an empty string, this goes through edit and can be undone.
void EntryField::clear()
{
    edit(0, m_text.size(), QString(), EditHistory::Kind::Single);
}

// ------------------------------------------------------------- keys

bool EntryField::isEditingShortcut(const QKeyEvent *event)
{
    // Has to cover the keys that handleMovingKey and handleEditingKey act on: for a key missing
    // here a window shortcut with the same sequence would win, and keyPressEvent would not see it.
    static const QKeySequence::StandardKey keys[] = {QKeySequence::Undo,
                                                     QKeySequence::Redo,
                                                     QKeySequence::Cut,
                                                     QKeySequence::Copy,
                                                     QKeySequence::Paste,
                                                     QKeySequence::Delete,
                                                     QKeySequence::DeleteStartOfWord,
                                                     QKeySequence::DeleteEndOfWord,
                                                     QKeySequence::SelectAll,
                                                     QKeySequence::MoveToNextChar,
                                                     QKeySequence::MoveToPreviousChar,
                                                     QKeySequence::SelectNextChar,
                                                     QKeySequence::SelectPreviousChar,
                                                     QKeySequence::MoveToNextWord,
                                                     QKeySequence::MoveToPreviousWord,
                                                     QKeySequence::SelectNextWord,
                                                     QKeySequence::SelectPreviousWord,
                                                     QKeySequence::MoveToStartOfLine,
                                                     QKeySequence::MoveToEndOfLine,
                                                     QKeySequence::SelectStartOfLine,
                                                     QKeySequence::SelectEndOfLine,
                                                     QKeySequence::MoveToStartOfBlock,
                                                     QKeySequence::MoveToEndOfBlock,
                                                     QKeySequence::SelectStartOfBlock,
                                                     QKeySequence::SelectEndOfBlock,
                                                     QKeySequence::MoveToStartOfDocument,
                                                     QKeySequence::MoveToEndOfDocument,
                                                     QKeySequence::SelectStartOfDocument,
                                                     QKeySequence::SelectEndOfDocument};
    for (const QKeySequence::StandardKey key : keys) {
        if (event->matches(key))
            return true;
    }
    // These three are claimed with whatever modifiers they come.
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Home || event->key() == Qt::Key_End)
        return true;
    const QString text = event->text();
    // The same test by which keyPressEvent decides to type, so a printable key is not lost to a
    // one-letter shortcut. Alt does not rule a character out.
    return !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

// Moves the cursor for the standard movement keys and returns false for others. With a selection,
// a plain step collapses it instead of going on from the cursor: with 2 to 5 selected, the next
// character gives 5 and the previous one 2. In a single line the start of line, block and document
// are all 0, and their ends all the text's size.
bool EntryField::handleMovingKey(QKeyEvent *event)
{
    const qsizetype end = m_text.size();
    if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::MoveToNextChar))
        moveCursor(hasSelectedText() ? selectionEnd() : nextGrapheme(m_cursor), false);
    else if (event->matches(QKeySequence::MoveToPreviousChar))
        moveCursor(hasSelectedText() ? selectionStart() : previousGrapheme(m_cursor), false);
    else if (event->matches(QKeySequence::SelectNextChar))
        moveCursor(nextGrapheme(m_cursor), true);
    else if (event->matches(QKeySequence::SelectPreviousChar))
        moveCursor(previousGrapheme(m_cursor), true);
    else if (event->matches(QKeySequence::MoveToNextWord))
        moveCursor(nextWord(m_cursor), false);
    else if (event->matches(QKeySequence::MoveToPreviousWord))
        moveCursor(previousWord(m_cursor), false);
    else if (event->matches(QKeySequence::SelectNextWord))
        moveCursor(nextWord(m_cursor), true);
    else if (event->matches(QKeySequence::SelectPreviousWord))
        moveCursor(previousWord(m_cursor), true);
    else if (event->matches(QKeySequence::MoveToStartOfLine) || event->matches(QKeySequence::MoveToStartOfBlock)
             || event->matches(QKeySequence::MoveToStartOfDocument))
        moveCursor(0, false);
    else if (event->matches(QKeySequence::MoveToEndOfLine) || event->matches(QKeySequence::MoveToEndOfBlock)
             || event->matches(QKeySequence::MoveToEndOfDocument))
        moveCursor(end, false);
    else if (event->matches(QKeySequence::SelectStartOfLine) || event->matches(QKeySequence::SelectStartOfBlock)
             || event->matches(QKeySequence::SelectStartOfDocument))
        moveCursor(0, true);
    else if (event->matches(QKeySequence::SelectEndOfLine) || event->matches(QKeySequence::SelectEndOfBlock)
             || event->matches(QKeySequence::SelectEndOfDocument))
        moveCursor(end, true);
    else
        return false;
    return true;
}

// Handles the keys that change the text or use the clipboard and returns false for others.
// Backspace with Ctrl, Alt or Meta that matches none of the standard sequences is left unhandled.
bool EntryField::handleEditingKey(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (event->matches(QKeySequence::Redo)) {
        redo();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        // As a line edit: the word is selected and taken out, so that undo
        // brings it back selected.
        if (!hasSelectedText())
            moveCursor(previousWord(m_cursor), true);
        // At the start of the text the move above selects nothing, and this call then does
        // nothing.
        deleteSelection();
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        if (!hasSelectedText())
            moveCursor(nextWord(m_cursor), true);
        deleteSelection();
    } else if (event->matches(QKeySequence::Delete)) {
        if (hasSelectedText())
            deleteSelection();
        else
            edit(m_cursor, nextGrapheme(m_cursor) - m_cursor, QString(), EditHistory::Kind::Erasing);
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        if (hasSelectedText()) {
            deleteSelection();
        } else {
            const qsizetype previous = previousGrapheme(m_cursor);
            // At position 0 previous equals the cursor, and edit returns at once for a length of 0
            // with no text.
            edit(previous, m_cursor - previous, QString(), EditHistory::Kind::Erasing);
        }
    } else {
        return false;
    }
    return true;
}

void EntryField::keyPressEvent(QKeyEvent *event)
{
    if (handleMovingKey(event) || handleEditingKey(event)) {
        event->accept();
        // A handled key may have changed the selection, so it is offered anew; without one the
        // call returns at once.
        offerSelection();
        return;
    }
    const QString text = event->text();
    // Control characters such as Return's are not printable. They go on to the base class, which
    // ignores the event so that it reaches the parent, a dialog for example.
    if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        insertTyped(text, EditHistory::Kind::Typing);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool EntryField::event(QEvent *event)
{
    // Keys the field edits with are its own, not the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride && isEditingShortcut(static_cast<QKeyEvent *>(event))) {
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press instead
        // of triggering a shortcut.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// The position is taken as it is and must lie between 0 and the text's size; callers clamp or
// compute it so. With select the anchor stays, and what lies between the two is the selection.
void EntryField::moveCursor(qsizetype position, bool select)
{
    m_cursor = position;
    if (!select)
        m_anchor = position;
    m_history.separate();
    scrollToCursor();
    showCursor();
    notifyCursorMove();
}

// ------------------------------------------------------------- boundaries

qsizetype EntryField::nextGrapheme(qsizetype position) const
{
    // Looks 64 characters ahead at most, so the length of the text does not matter. A letter at 3
    // followed by a combining accent has its next boundary 2 further on, which gives 5. If no
    // boundary is found the whole reach is skipped.
    const qsizetype reach = std::min<qsizetype>(m_text.size() - position, 64);
    if (reach <= 0)
        return m_text.size();
    // The finder works on the text in place and sees nothing before position, which should
    // therefore be the start of a grapheme itself.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text.constData() + position, reach);
    const qsizetype next = finder.toNextBoundary();
    return position + (next > 0 ? next : reach);
}

qsizetype EntryField::previousGrapheme(qsizetype position) const
{
    if (position <= 0)
        return 0;
    // Mirrors nextGrapheme with a window that ends at position. For position 100 the window starts
    // at 36 and the finder at 64; a boundary at 63 gives 36 + 63 = 99. Without a boundary the
    // finder returns -1, which becomes the window's start.
    const qsizetype from = std::max<qsizetype>(0, position - 64);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text.constData() + from, position - from);
    finder.setPosition(position - from);
    return from + std::max<qsizetype>(finder.toPreviousBoundary(), 0);
}

// Goes to the start of the next word and passes over the ends of words. In "ab cd" from 0 the
// boundary at 2 merely ends a word and the one at 3 starts one, so the result is 3; from 3 it is
// 5, the end. Where no word starts within BoundaryReach it goes that far and no further.
qsizetype EntryField::nextWord(qsizetype position) const
{
    const qsizetype reach = std::min(m_text.size() - position, BoundaryReach);
    if (reach <= 0)
        return m_text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, m_text.constData() + position, reach);
    for (qsizetype next = finder.toNextBoundary(); next > 0 && next < reach; next = finder.toNextBoundary()) {
        if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return position + next;
    }
    return position + reach;
}

// Goes back to the nearest start of a word: in "ab cd" from 5 to 3, and from 3 to 0, since the
// boundary at 2 just ends a word. At most BoundaryReach characters are searched, and failing a
// start there the window's first position is returned.
qsizetype EntryField::previousWord(qsizetype position) const
{
    const qsizetype from = std::max<qsizetype>(0, position - BoundaryReach);
    if (position <= from)
        return from;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, m_text.constData() + from, position - from);
    finder.setPosition(position - from);
    for (qsizetype previous = finder.toPreviousBoundary(); previous > 0; previous = finder.toPreviousBoundary()) {
        if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return from + previous;
    }
    return from;
}

// ------------------------------------------------------------- layout

void EntryField::initStyleOption(QStyleOptionFrame *option) const
{
    // Describes the field to the style as a sunken line edit frame. Geometry, size hints and
    // painting share this description, so they agree on where the frame ends and the text begins.
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    option->features = QStyleOptionFrame::None;
}

// The rectangle of the text inside the frame, centred vertically and at least as high as the font.
// With contents 20 high and a line of 15 it starts (20 - 15 + 1) / 2 = 3 pixels down, an odd pixel
// going above. Its left edge and width do not depend on the height passed in.
QRect EntryField::lineRect(int height) const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    height = std::max(height, fontMetrics().height());
    return QRect(contents.x() + HorizontalMargin, contents.y() + (contents.height() - height + 1) / 2,
                 contents.width() - 2 * HorizontalMargin, height);
}

QRect EntryField::lineRect(const Stretch &stretch) const
{
    // A fallback font (for Chinese, say) makes the line taller, and a line
    // edit centres it so.
    const QTextLine line = stretch.layout->lineAt(0);
    return lineRect(qRound(line.ascent() + line.descent()));
}

int EntryField::cursorWidth() const
{
    return style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
}

// How many characters are laid out to fill the line: one per pixel of width and 64 more, so 264
// for a line of 200 pixels. That suffices as long as characters average a pixel or more in width.
qsizetype EntryField::span() const
{
    return std::max(lineRect().width(), 0) + 64;
}

// Lays out the text between two positions as one unwrapped line. If the cursor lies in that
// stretch or at its edge, the text being composed is inserted there though it is not part of
// m_text. Layout positions behind it are then shifted by its length, so positions must go through
// textPositionOf and layoutPositionOf.
EntryField::Stretch EntryField::layOut(qsizetype from, qsizetype to) const
{
    Stretch stretch;
    stretch.from = from;
    QString shown = m_text.mid(from, to - from);
    if (!m_preedit.isEmpty() && m_cursor >= from && m_cursor <= to) {
        stretch.preeditAt = int(m_cursor - from);
        shown.insert(stretch.preeditAt, m_preedit);
    }
    for (QChar &c : shown)
        c = shownAs(c);
    stretch.layout = std::make_unique<QTextLayout>(shown, font(), this);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(layoutDirection());
    stretch.layout->setTextOption(option);
    // The same layout is measured and drawn many times, so its shaped glyphs are kept.
    stretch.layout->setCacheEnabled(true);
    stretch.layout->beginLayout();
    stretch.layout->createLine();
    stretch.layout->endLayout();
    return stretch;
}

// Turns a layout position into one in m_text. With the stretch starting at 100, the cursor at 103
// and 2 characters being composed, layout position 2 is 102 and 6 is 104; 4 lies inside the
// composed text, which has no place in m_text, and gives the cursor, 103.
qsizetype EntryField::textPositionOf(const Stretch &stretch, int layoutPosition) const
{
    if (stretch.preeditAt < 0 || layoutPosition <= stretch.preeditAt)
        return stretch.from + layoutPosition;
    if (layoutPosition >= stretch.preeditAt + m_preedit.size())
        return stretch.from + layoutPosition - m_preedit.size();
    return m_cursor;
}

// The way back: in the same example 104 becomes 4 + 2 = 6, while 103, the cursor itself, stays 3
// and lies before the composed text. The result is clamped to the layout, which cuts a selection
// off at the stretch's ends.
int EntryField::layoutPositionOf(const Stretch &stretch, qsizetype textPosition) const
{
    qsizetype position = textPosition - stretch.from;
    if (stretch.preeditAt >= 0 && textPosition > m_cursor)
        position += m_preedit.size();
    return int(std::clamp<qsizetype>(position, 0, stretch.layout->text().size()));
}

// While text is being composed the caret stands inside it, where the input method wants it, and
// not at m_cursor.
int EntryField::caretOf(const Stretch &stretch) const
{
    if (stretch.preeditAt >= 0)
        return stretch.preeditAt + m_preeditCursor;
    return layoutPositionOf(stretch, m_cursor);
}

// Gives the layout of the visible part, settling a pending scroll first since the scroll decides
// which part that is. The layout in the result lasts until the next invalidateShown, so it must
// not be kept across a change.
const EntryField::Stretch &EntryField::shown() const
{
    if (m_scrollPending) {
        // adjustScroll measures with layouts of its own and does not call shown(), so the two do
        // not recurse.
        m_scrollPending = false;
        adjustScroll();
    }
    // The character before the first shown one may reach into the margin.
    if (!m_shown.layout)
        m_shown = layOut(previousGrapheme(m_scroll), std::min(m_text.size(), m_scroll + span()));
    return m_shown;
}

// The x in the widget where the layout's first position is drawn, often left of the line. With the
// line at 5, a scroll offset of 3 and a character 8 wide before m_scroll it is 5 - 3 - 8 = -6.
qreal EntryField::shownX() const
{
    const Stretch &stretch = shown();
    return lineRect().x() - m_scrollOffset - stretch.layout->lineAt(0).cursorToX(layoutPositionOf(stretch, m_scroll));
}

void EntryField::invalidateShown()
{
    m_shown.layout.reset();
}

namespace {

// The last cursor position of the layout at or left of x.
int lastPositionUpTo(const QTextLayout &layout, qreal x)
{
    // A binary search, which relies on x not falling as the position grows. It finds the position
    // without measuring each one.
    const QTextLine line = layout.lineAt(0);
    int low = 0;
    int high = int(layout.text().size());
    while (low < high) {
        // Rounded up, so that low = middle makes progress: for low 3 and high 4 this is 4, where
        // rounding down would give 3 again and loop for ever.
        const int middle = high - (high - low) / 2;
        if (line.cursorToX(middle) <= x)
            low = middle;
        else
            high = middle - 1;
    }
    // The search may end inside a grapheme, where no cursor can stand; step back to its start.
    while (low > 0 && !layout.isValidCursorPosition(low))
        --low;
    return low;
}

qreal xOf(const QTextLayout &layout, int position)
{
    return layout.lineAt(0).cursorToX(position);
}

qreal widthOf(const QTextLayout &layout)
{
    return layout.lineAt(0).naturalTextWidth();
}

} // namespace

// The line scrolls as a line edit's does, by pixels: a text that fits is not
// scrolled; a caret past either edge brings the line along until it stands
// at that edge; a scrolled text whose end comes short of the right edge is
// pulled back to it. Only the characters between the first shown and the
// cursor, or the end, are measured: a line's width of them at most. As a
// line edit's, the line follows the cursor when it is next shown, not at
// every step on the way.
void EntryField::scrollToCursor()
{
    m_scrollPending = true;
    invalidateShown();
    update();
}

void EntryField::adjustScroll() const
{
    const int width = lineRect().width();
    const qsizetype end = m_text.size();
    // A text of a span or more is taken not to fit and is not measured as a whole. A shorter one
    // that fits is shown from its start, whatever the scroll was.
    if (end < span()) {
        const Stretch whole = layOut(0, end);
        if (widthOf(*whole.layout) + 1 <= width) {
            m_scroll = 0;
            m_scrollOffset = 0;
            return;
        }
    }
    // Holds for a cursor more than a span beyond the first shown character: it counts as past the
    // right edge without being measured.
    bool caretPastRight = true;
    qreal caretX = -1;
    if (m_cursor >= m_scroll && m_cursor - m_scroll <= span()) {
        const Stretch fromShown = layOut(m_scroll, m_cursor);
        caretX = xOf(*fromShown.layout, caretOf(fromShown)) - m_scrollOffset;
        caretPastRight = caretX >= width;
    } else if (m_cursor < m_scroll) {
        // caretX stays -1, so the branch for the left edge below is taken.
        caretPastRight = false;
    }
    if (caretPastRight) {
        const Stretch beforeCaret = layOut(std::max<qsizetype>(0, m_cursor - span()), m_cursor);
        // Puts the caret on the line's last pixel: with the caret 500 pixels into the stretch and
        // a width of 200, the line starts at 500 - 200 + 1 = 301, and 500 - 301 = 199.
        scrollTo(beforeCaret, xOf(*beforeCaret.layout, caretOf(beforeCaret)) - width + 1);
    } else if (caretX < 0) {
        // The cursor is before the first shown character, or at it while that one is partly cut
        // off. It becomes the first one, shown whole.
        m_scroll = m_cursor;
        m_scrollOffset = 0;
    } else if (end - m_scroll < span()) {
        const Stretch fromShown = layOut(m_scroll, end);
        // The caret is in view, but a deletion or a wider field can leave a gap at the right. With
        // a width of 200 and a tail of 1000 pixels the line then starts at 1000 + 1 - 200 + 1 =
        // 802, which brings the end to 198.
        if (widthOf(*fromShown.layout) + 1 - m_scrollOffset < width) {
            const Stretch tail = layOut(std::max<qsizetype>(0, end - span()), end);
            scrollTo(tail, widthOf(*tail.layout) + 1 - width + 1);
        }
    }
}

// Makes the line start x pixels into the stretch, split into a character and a rest. With
// characters 8 wide, a stretch from 100 and x = 301, position 37 lies at 296: m_scroll becomes 137
// and m_scrollOffset 5.
void EntryField::scrollTo(const Stretch &stretch, qreal x) const
{
    // A stretch narrower than the line asks for a negative start; the line then begins with the
    // stretch.
    x = std::max<qreal>(x, 0);
    int position = lastPositionUpTo(*stretch.layout, x);
    // The line starts before any text the input method is composing.
    if (stretch.preeditAt >= 0 && position > stretch.preeditAt && position < stretch.preeditAt + m_preedit.size())
        position = stretch.preeditAt;
    m_scroll = textPositionOf(stretch, position);
    m_scrollOffset = x - xOf(*stretch.layout, position);
}

// The text position for an x in the widget. An x beyond the laid out text gives the nearest end of
// it, and one inside composed text gives the cursor.
qsizetype EntryField::positionAt(int x, QTextLine::CursorPosition mode) const
{
    const Stretch &stretch = shown();
    const int position = stretch.layout->lineAt(0).xToCursor(x - shownX(), mode);
    return textPositionOf(stretch, position);
}

// Covers the whole grapheme that starts at position. Positions outside the stretch now laid out
// give a null rectangle, since measuring them would take another layout.
QRect EntryField::characterRect(qsizetype position) const
{
    const Stretch &stretch = shown();
    // Counted in characters of m_text, so composed text is left out.
    const qsizetype shownLength = stretch.layout->text().size() - (stretch.preeditAt >= 0 ? m_preedit.size() : 0);
    if (position < stretch.from || position >= stretch.from + shownLength)
        return QRect();
    const QRect line = lineRect(stretch);
    const qreal left = xOf(*stretch.layout, layoutPositionOf(stretch, position));
    const qreal right = xOf(*stretch.layout, layoutPositionOf(stretch, nextGrapheme(position)));
    // In text running from right to left the next boundary lies to the left, so the smaller x is
    // the edge.
    const int x = qRound(shownX() + std::min(left, right));
    return QRect(x, line.y(), qRound(std::abs(right - left)), line.height());
}

QRect EntryField::cursorRect() const
{
    const Stretch &stretch = shown();
    const QRect line = lineRect(stretch);
    const int x = qRound(shownX() + xOf(*stretch.layout, caretOf(stretch)));
    return QRect(x, line.y(), cursorWidth(), line.height());
}

// ------------------------------------------------------------- painting

QSize EntryField::sizeHint() const
{
    // Style and font must be settled before they are measured.
    ensurePolished();
    const QFontMetrics metrics = fontMetrics();
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // For a font 17 high and icons of 16 this is max(17, 14, 14) + 2 = 19. The width below is 17
    // times an x plus the margins, 123 for an x of 7. The style adds its frame to both.
    const int height = std::max({metrics.height(), 14, iconSize - 2}) + 2 * VerticalMargin;
    const int width = metrics.horizontalAdvance(QLatin1Char('x')) * 17 + 2 * HorizontalMargin;
    QStyleOptionFrame option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

QSize EntryField::minimumSizeHint() const
{
    ensurePolished();
    const QFontMetrics metrics = fontMetrics();
    const int height = metrics.height() + std::max(2 * VerticalMargin, metrics.leading());
    const int width = metrics.maxWidth();
    QStyleOptionFrame option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

void EntryField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    // The layout starts a grapheme before the first shown one and runs on past the right edge; the
    // clip keeps both off the frame.
    painter.setClipRect(style()->subElementRect(QStyle::SE_LineEditContents, &panel, this));

    const Stretch &stretch = shown();
    QList<QTextLayout::FormatRange> formats;
    if (hasSelectedText()) {
        const int start = layoutPositionOf(stretch, selectionStart());
        const int end = layoutPositionOf(stretch, selectionEnd());
        // Both ends are clamped to the layout, so a selection wholly out of view comes out empty.
        if (end > start) {
            QTextLayout::FormatRange selection;
            selection.start = start;
            selection.length = end - start;
            selection.format.setBackground(palette().brush(QPalette::Highlight));
            selection.format.setForeground(palette().brush(QPalette::HighlightedText));
            formats.append(selection);
        }
    }
    if (stretch.preeditAt >= 0) {
        QTextLayout::FormatRange composing;
        composing.start = stretch.preeditAt;
        composing.length = int(m_preedit.size());
        composing.format.setFontUnderline(true);
        formats.append(composing);
    }
    // The line's baseline sits where the font's own would, whatever a
    // fallback font does to the line's ascent.
    const QTextLine line = stretch.layout->lineAt(0);
    const QRect rect = lineRect(stretch);
    // For a line ascent of 18 and a font ascent of 14 the layout is drawn 4 pixels higher, and its
    // baseline falls at rect.y() - 4 + 18 = rect.y() + 14.
    const QPointF origin(shownX(), rect.y() - (qRound(line.ascent()) - fontMetrics().ascent()));
    painter.setPen(palette().text().color());
    stretch.layout->draw(&painter, origin, formats);
    // During a drag over the field the caret marks the place of the drop, with or without focus
    // and regardless of blinking.
    if ((m_cursorOn && hasFocus()) || m_dropCaret) {
        stretch.layout->drawCursor(&painter, origin, caretOf(stretch), cursorWidth());
    }
}

void EntryField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width decides how far the line is scrolled and how much of it is laid out.
    scrollToCursor();
}

void EntryField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        // The cached layout and the scroll offset were measured with the old font, style or
        // direction.
        scrollToCursor();
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------- focus and caret

void EntryField::showCursor()
{
    // Shows the caret at once and restarts its rhythm, so that it does not vanish while the user
    // types or moves. The flash time covers on and off together: 1000 ms means a change every 500.
    // A time of 0 stops the timer and the caret stays lit.
    m_cursorOn = true;
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flashTime >= 2)
        m_blink.start(flashTime / 2, this);
    else
        m_blink.stop();
    update();
}

void EntryField::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_dragStart.timerId()) {
        // startDrag stops this timer itself; without that it would fire again and again.
        startDrag();
    } else if (event->timerId() == m_tripleClick.timerId()) {
        m_tripleClick.stop();
    } else if (event->timerId() == m_blink.timerId()) {
        m_cursorOn = !m_cursorOn;
        // A blink repaints the caret's rectangle, not the whole field.
        update(cursorRect());
    } else {
        QWidget::timerEvent(event);
    }
}

void EntryField::focusInEvent(QFocusEvent *event)
{
    // As a line edit: reaching the field by the keyboard selects its text.
    const Qt::FocusReason reason = event->reason();
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        && !hasSelectedText())
        selectAll();
    showCursor();
    QWidget::focusInEvent(event);
}

void EntryField::focusOutEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    // Another window coming to the front, or a popup such as the field's own context menu, leaves
    // the selection in place, so that the menu's copy and cut still have something to work on.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        deselect();
    m_blink.stop();
    m_cursorOn = false;
    m_history.separate();
    update();
    QWidget::focusOutEvent(event);
}

// ------------------------------------------------------------- input methods

void EntryField::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    // The old composed text is dropped before the edit. It was never in m_text, so nothing has to
    // be removed there.
    m_preedit.clear();
    if (!commit.isEmpty() || event->replacementLength() > 0) {
        qsizetype from = selectionStart();
        qsizetype length = selectionEnd() - from;
        if (event->replacementLength() > 0) {
            // The range is relative to the cursor: with the cursor at 10, start -3 and length 3
            // replace 7 to 10. Start and length are both cut to the text. An empty commit with a
            // length just removes.
            from = std::clamp<qsizetype>(m_cursor + event->replacementStart(), 0, m_text.size());
            length = std::min<qsizetype>(event->replacementLength(), m_text.size() - from);
        }
        edit(from, length, commit, EditHistory::Kind::Typing);
    }
    // Set after the edit, because the composed text is shown at the cursor and the commit has just
    // moved that.
    m_preedit = event->preeditString();
    // The caret stands behind the composed text unless an attribute places it elsewhere.
    m_preeditCursor = int(m_preedit.size());
    for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor)
            m_preeditCursor = std::clamp(attribute.start, 0, int(m_preedit.size()));
    }
    scrollToCursor();
    showCursor();
    event->accept();
}

QVariant EntryField::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // An input method sees the text around the cursor, not all of it.
    const qsizetype from = std::max<qsizetype>(0, m_cursor - SurroundingReach);
    // Positions in the answers count from the start of this window: for a cursor at 5000 it begins
    // at 3976, and the cursor position reported is 1024, while ImAbsolutePosition stays 5000. The
    // anchor is clamped so that it points into the same window.
    const qsizetype to = std::min(m_text.size(), m_cursor + SurroundingReach);
    switch (query) {
    case Qt::ImEnabled:
        return isEnabled();
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:
        return cursorRect();
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(m_cursor - from);
    case Qt::ImAnchorPosition:
        return int(std::clamp(m_anchor, from, to) - from);
    case Qt::ImSurroundingText:
        return m_text.mid(from, to - from);
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImAbsolutePosition:
        return qlonglong(m_cursor);
    case Qt::ImTextBeforeCursor:
        return m_text.mid(from, m_cursor - from);
    case Qt::ImTextAfterCursor:
        return m_text.mid(m_cursor, to - m_cursor);
    case Qt::ImMaximumTextLength:
        // An invalid value tells the input method of no limit.
        return QVariant();
    case Qt::ImHints:
        return int(inputMethodHints());
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// ------------------------------------------------------------- mouse

// The mouse does what it does in a line edit that lets its text be dragged:
// a press inside the selection may start a drag, and selects nothing until
// released; a third click soon after a double click selects all; the middle
// button pastes the primary selection where it was pressed.
void EntryField::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    m_pressAt = at;
    // Leaves cursor and selection alone, so that the context menu finds the selection it is to act
    // on.
    if (event->button() == Qt::RightButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_selecting = event->button() == Qt::LeftButton;
    // The third press arrives as an ordinary one; the timer and the place left by
    // mouseDoubleClickEvent tell it apart.
    if (m_tripleClick.isActive() && (at - m_doubleClickAt).manhattanLength() < QApplication::startDragDistance()) {
        selectAll();
        return;
    }
    const bool mark = event->modifiers() & Qt::ShiftModifier;
    if (!mark && event->button() == Qt::LeftButton && inSelection(at.x())) {
        // Moving the mouse must not change the selection now. The drag starts when the button has
        // been held for the drag time, or sooner, in mouseMoveEvent, when the pointer has gone far
        // enough.
        m_selecting = false;
        if (!m_dragStart.isActive())
            m_dragStart.start(QApplication::startDragTime(), this);
        return;
    }
    // The middle button comes through here too, which puts the cursor where its release will
    // paste.
    moveCursor(positionAt(at.x()), mark);
}

void EntryField::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (m_dragStart.isActive() && (event->buttons() & Qt::LeftButton)) {
        if ((at - m_pressAt).manhattanLength() > QApplication::startDragDistance())
            startDrag();
        return;
    }
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Past either edge the line scrolls a character a move.
    shown();
    // The call above has settled any pending scroll; m_scroll is read directly below and would
    // otherwise be out of date.
    const int x = at.x();
    const QRect line = lineRect();
    qsizetype position;
    if (x < line.left() && m_scroll > 0)
        position = previousGrapheme(m_scroll);
    else if (x > line.right())
        position = nextGrapheme(positionAt(line.right()));
    else
        position = positionAt(x);
    moveCursor(position, true);
}

void EntryField::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_selecting = false;
        // Still waiting means the press inside the selection became no drag but was a plain click:
        // the selection is dropped and the cursor stays where it was.
        if (m_dragStart.isActive()) {
            m_dragStart.stop();
            deselect();
            return;
        }
    }
    if (QGuiApplication::clipboard()->supportsSelection()) {
        if (event->button() == Qt::LeftButton) {
            offerSelection();
        } else if (event->button() == Qt::MiddleButton) {
            // With nothing selected the paste inserts at the cursor instead of replacing a
            // selection made by Shift and the press.
            deselect();
            pasteFrom(QClipboard::Selection);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void EntryField::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const qsizetype position = positionAt(event->position().toPoint().x());
    const qsizetype from = std::max<qsizetype>(0, position - BoundaryReach);
    const qsizetype to = std::min(m_text.size(), position + BoundaryReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, m_text.constData() + from, to - from);
    finder.setPosition(position - from);
    // Takes the stretch between the boundaries around the click: in "ab cd" a click at 4 goes back
    // to 3 and on to 5. A click right on a boundary takes what follows it.
    const qsizetype start =
        finder.isAtBoundary() ? position - from : std::max<qsizetype>(finder.toPreviousBoundary(), 0);
    finder.setPosition(start);
    const qsizetype end = finder.toNextBoundary();
    m_anchor = from + start;
    // At the very end of the text there is no next boundary and the finder returns -1; the
    // window's end stands in for it.
    moveCursor(end < 0 ? to : from + end, true);
    m_tripleClick.start(QApplication::doubleClickInterval(), this);
    m_doubleClickAt = event->position().toPoint();
}

bool EntryField::inSelection(int x) const
{
    if (!hasSelectedText())
        return false;
    // Asks for the character under x, not the nearest gap. With 2 to 5 selected, the right half of
    // character 4 gives 4 and counts as inside, where the nearest gap would be 5 and outside.
    const qsizetype position = positionAt(x, QTextLine::CursorOnCharacter);
    return position >= selectionStart() && position < selectionEnd();
}

// ------------------------------------------------------------- drag and drop

// As a line edit's, a drag out copies the text, never moves it.
void EntryField::startDrag()
{
    // Stopped first, as exec runs until the drag has ended and the timer would otherwise fire
    // during it.
    m_dragStart.stop();
    auto *dragged = new QMimeData;
    dragged->setText(selectedText());
    auto *drag = new QDrag(this);
    // The drag takes ownership of the mime data.
    drag->setMimeData(dragged);
    drag->exec(Qt::CopyAction);
}

void EntryField::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event);
}

void EntryField::dragMoveEvent(QDragMoveEvent *event)
{
    if (!event->mimeData()->hasFormat(QStringLiteral("text/plain")))
        return;
    event->acceptProposedAction();
    // The field's own cursor follows the pointer, and its selection goes. A drag out of this field
    // loses nothing by it, since startDrag has already taken the text.
    moveCursor(positionAt(event->position().toPoint().x()), false);
    m_dropCaret = true;
    update();
}

void EntryField::dragLeaveEvent(QDragLeaveEvent *)
{
    if (!m_dropCaret)
        return;
    m_dropCaret = false;
    update();
}

void EntryField::dropEvent(QDropEvent *event)
{
    const QString text = event->mimeData()->text();
    m_dropCaret = false;
    // No text to insert: the drop is refused, and the update removes the drop caret.
    if (text.isNull()) {
        event->ignore();
        update();
        return;
    }
    // Text dragged out of the field itself is copied, and selected where
    // it lands.
    const bool fromHere = event->source() == this;
    if (fromHere)
        deselect();
    const qsizetype position = positionAt(event->position().toPoint().x());
    // Done before the edit, so that the recorded step has the cursor at the drop and undo puts it
    // back there.
    moveCursor(position, false);
    event->acceptProposedAction();
    edit(position, 0, text, EditHistory::Kind::Single);
    // edit leaves the cursor behind the new text, so the selection has to be made after it.
    if (fromHere)
        setSelection(position, text.size());
}

// ------------------------------------------------------------- context menu

QMenu *EntryField::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    // The field is each connection's context, so the actions call nothing once it is gone.
    const auto add = [menu](const QString &text, const char *name, bool enabled, auto slot, QWidget *field) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, field, slot);
    };
    add(
        lineEditText("&Undo") + accelerator(QKeySequence::Undo), "edit-undo", isUndoAvailable(), [this] { undo(); },
        this);
    add(
        lineEditText("&Redo") + accelerator(QKeySequence::Redo), "edit-redo", isRedoAvailable(), [this] { redo(); },
        this);
    menu->addSeparator();
    add(
        lineEditText("Cu&t") + accelerator(QKeySequence::Cut), "edit-cut", hasSelectedText(), [this] { cut(); }, this);
    add(
        lineEditText("&Copy") + accelerator(QKeySequence::Copy), "edit-copy", hasSelectedText(), [this] { copy(); },
        this);
    add(
        lineEditText("&Paste") + accelerator(QKeySequence::Paste), "edit-paste",
        !QGuiApplication::clipboard()->text().isEmpty(), [this] { paste(); }, this);
    if (m_pasteHex) {
        m_pasteHex->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
        // The field owns this action; the menu shows it and does not delete it.
        menu->addAction(m_pasteHex);
    }
    add(
        lineEditText("Delete"), "edit-delete", hasSelectedText(), [this] { deleteSelection(); }, this);
    menu->addSeparator();
    add(
        lineEditText("Select All") + accelerator(QKeySequence::SelectAll), "select-all",
        !m_text.isEmpty() && !(selectionStart() == 0 && selectionEnd() == m_text.size()), [this] { selectAll(); },
        this);
    bool separated = false;
    for (QAction *action : m_menuActions) {
        if (!action)
            continue;
        // exchange returns the old value, so the separator comes before the first action that
        // still exists, and not at all if none does.
        if (!std::exchange(separated, true))
            menu->addSeparator();
        menu->addAction(action);
    }
    return menu;
}

// ------------------------------------------------------------- screen readers

// As a line edit tells it: an edit as what it took out and what it put in,
// a text from code as a whole change.
void EntryField::notifyTextChange(qsizetype position, const QString &removed, const QString &inserted)
{
    // Typing X over "cd" at 2 is told as a removal at 2 and then an insertion at 2; an empty side
    // is left out.
    if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, int(position), removed);
        QAccessible::updateAccessibility(&event);
    }
    if (!inserted.isEmpty()) {
        QAccessibleTextInsertEvent event(this, int(position), inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void EntryField::notifyTextReplaced(const QString &old)
{
    QAccessibleTextUpdateEvent event(this, 0, old, m_text);
    QAccessible::updateAccessibility(&event);
}

void EntryField::notifyCursorMove()
{
    // With a selection its bounds are reported along with the cursor, which may be at either end
    // of it.
    if (hasSelectedText()) {
        QAccessibleTextSelectionEvent event(this, int(selectionStart()), int(selectionEnd()));
        event.setCursorPosition(int(m_cursor));
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextCursorEvent event(this, int(m_cursor));
        QAccessible::updateAccessibility(&event);
    }
}

void EntryField::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // popup returns while the menu is still open, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
