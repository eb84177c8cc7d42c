/*
 * Presents an entry field to assistive tools as editable text by answering Qt's accessible text
 * calls from the field itself. No text, caret or selection is kept here, so each answer is read
 * from the field when it is asked for. The readings before, at and after an offset meet in
 * textAround, which cuts a window out of the text, reads inside it and shifts the offsets found
 * back to the whole text. Deleting and inserting are both special cases of replaceText, which
 * brings its range into the text and makes one edit of the field.
 */
#include "EntryFieldAccessible.h"

#include "EntryField.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

namespace {

// How far either side of an offset its word or sentence is looked for.
constexpr qsizetype Reach = 4096;

// A stretch of the field's text as a text of its own, so that Qt's reading
// by boundaries runs over the stretch instead of over the whole text.
class TextWindow final : public QAccessibleTextInterface
{
public:
    explicit TextWindow(QString text) : m_text(std::move(text)) {}

    QString text(int startOffset, int endOffset) const override
    {
        // The second argument is a length, so offsets 3 and 7 give the four characters from 3 to
        // 6.
        return m_text.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(m_text.size()); }

    // Only read: there is nothing to select, place or show.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    // Not the field's caret: textAround turns the offset that stands for the caret into a real one
    // before it reads here.
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

private:
    QString m_text;
};

// The text at an offset by Qt's rules: from the last start or end of a word
// (sentence, character) at or before it to the next after it. Qt's own
// reading never returns when it walks back past the text's start (as from
// a Chinese character at 0) or stands at its end; this one stops there.
QString textAt(const QString &text, int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
               int *endOffset)
{
    *startOffset = *endOffset = -1;
    // The place after the last character may still be asked for its word or sentence, but it holds
    // no character, so that reading leaves both offsets at -1.
    if (text.isEmpty() || offset < 0 || offset > text.size()
        || (offset == text.size() && boundaryType == QAccessible::CharBoundary))
        return QString();
    // Whatever is neither a character nor a word is read as a sentence; textAround has dealt with
    // lines, paragraphs and the whole text before it calls this.
    const QTextBoundaryFinder::BoundaryType type = boundaryType == QAccessible::CharBoundary
        ? QTextBoundaryFinder::Grapheme
        : boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                    : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder boundary(type, text);
    boundary.setPosition(offset);
    const auto atItemEdge = [&boundary] {
        return boundary.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem);
    };
    // The place is tested before the first step, so an offset already on an edge stays there. In
    // "ab cd", offset 4 walks back to 3 and yields "cd", while offset 2 is the end of "ab" and
    // yields the blank from 2 to 3.
    while (boundary.position() > 0 && !atItemEdge())
        boundary.toPreviousBoundary();
    *startOffset = int(std::max<qsizetype>(boundary.position(), 0));
    qsizetype next = 0;
    // One step is taken before any test, since the start is usually an edge itself and would end
    // the walk with an empty stretch. A result of -1 means that no boundary follows, and the
    // text's end is used instead.
    do {
        next = boundary.toNextBoundary();
    } while (next >= 0 && next < text.size() && !atItemEdge());
    *endOffset = int(next < 0 ? text.size() : next);
    return text.mid(*startOffset, *endOffset - *startOffset);
}

} // namespace

EntryFieldAccessible::EntryFieldAccessible(EntryField *field) : QAccessibleWidget(field, QAccessible::EditableText) {}

QAccessibleInterface *EntryFieldAccessible::create(const QString &className, QObject *object)
{
    auto *field = qobject_cast<EntryField *>(object);
    // Qt asks with the object's own class name first and then with those of its base classes, so a
    // subclass is served when the field's own name comes up. Null leaves the object to other
    // factories.
    if (field && className == QLatin1String(EntryField::staticMetaObject.className()))
        return new EntryFieldAccessible(field);
    return nullptr;
}

EntryField *EntryFieldAccessible::field() const
{
    // The constructor takes nothing but an EntryField, so the widget needs no checked cast.
    return static_cast<EntryField *>(widget());
}

// Brings an offset into the range from 0 to the text's size, both included, because the place
// after the last character is a valid one. With five characters, -3 becomes 0, 5 stays and 9
// becomes 5.
qsizetype EntryFieldAccessible::clamped(int offset) const
{
    return std::clamp<qsizetype>(offset, 0, field()->text().size());
}

void *EntryFieldAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Each text interface is a base of its own at its own address, so the pointer has to be cast
    // to that base before it turns into a void pointer.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State EntryFieldAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.selectableText = true;
    return state;
}

QString EntryFieldAccessible::text(QAccessible::Text type) const
{
    QString text;
    if (type == QAccessible::Value)
        text = field()->text();
    // Kinds other than the value arrive here still empty, so this one test sends them to the base
    // class along with the value of an empty field.
    if (text.isEmpty())
        text = QAccessibleWidget::text(type);
    return text;
}

void EntryFieldAccessible::setText(QAccessible::Text type, const QString &text)
{
    if (type == QAccessible::Value)
        field()->setText(text);
    else
        QAccessibleWidget::setText(type, text);
}

void EntryFieldAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0)
        return;
    // As a line edit's: -1 for both when nothing is selected.
    *startOffset = *endOffset = -1;
    if (field()->hasSelectedText()) {
        *startOffset = int(field()->selectionStart());
        *endOffset = int(field()->selectionEnd());
    }
}

int EntryFieldAccessible::selectionCount() const
{
    return field()->hasSelectedText() ? 1 : 0;
}

void EntryFieldAccessible::addSelection(int startOffset, int endOffset)
{
    // With one selection at most, adding a selection means setting number 0.
    setSelection(0, startOffset, endOffset);
}

void EntryFieldAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        field()->deselect();
}

void EntryFieldAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The field takes a start and a length. Widening before the subtraction keeps two distant ints
    // from overflowing where qsizetype has 64 bits; an end before the start gives a negative
    // length, so 8 to 3 is passed as 8 and -5.
    if (selectionIndex == 0)
        field()->setSelection(startOffset, qsizetype(endOffset) - startOffset);
}

int EntryFieldAccessible::cursorPosition() const
{
    return int(field()->cursorPosition());
}

void EntryFieldAccessible::setCursorPosition(int position)
{
    field()->setCursorPosition(position);
}

QString EntryFieldAccessible::text(int startOffset, int endOffset) const
{
    // A reversed range has to stop here, because mid reads a length of -1 as everything up to the
    // end.
    if (startOffset > endOffset)
        return QString();
    return field()->text().mid(startOffset, endOffset - startOffset);
}

QString EntryFieldAccessible::textAround(Side side, int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const
{
    const QString &all = field()->text();
    // -2 stands for the caret and -1 for the end of the text. Both are settled against the whole
    // text, as inside a window they would mean the window's own caret and end.
    if (offset == -2)
        offset = cursorPosition();
    if (offset == -1)
        offset = int(all.size());
    // Offsets go in and come out counted from the start of the text passed in, be it the whole
    // text or a window. Side::At gets here only for the line kinds; in a window it is read by
    // textAt.
    const auto read = [&](const TextWindow &text, int at) {
        switch (side) {
        case Side::Before:
            return text.textBeforeOffset(at, boundaryType, startOffset, endOffset);
        case Side::After:
            return text.textAfterOffset(at, boundaryType, startOffset, endOffset);
        case Side::At:
            break;
        }
        return text.textAtOffset(at, boundaryType, startOffset, endOffset);
    };
    // The field is one line: its line is all of it, which Qt finds by a
    // scan, without copying the text.
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary
        || boundaryType == QAccessible::NoBoundary)
        return read(TextWindow(all), offset);
    // At the very end of the text, the last word or sentence is the one
    // there.
    if (side == Side::At && boundaryType != QAccessible::CharBoundary && offset == all.size() && offset > 0)
        --offset;
    // The clamped offset only places the window. The reading gets the offset as it came, so one
    // past the text is past the window too: in 100 characters, 150 stays 150 and textAt finds
    // nothing.
    const qsizetype at = clamped(offset);
    // In a text of 10000 characters, offset 6000 gives the window from 1904 to 10000 and is 4096
    // inside it; a word found there at 4090 to 4100 is reported as 5994 to 6004.
    const qsizetype from = std::max<qsizetype>(0, at - Reach);
    const qsizetype to = std::min(all.size(), at + Reach);
    const QString window = all.mid(from, to - from);
    const QString found = side == Side::At ? textAt(window, int(offset - from), boundaryType, startOffset, endOffset)
                                           : read(TextWindow(window), int(offset - from));
    // An offset of -1 says that nothing was found and must not be shifted into what looks like a
    // real place.
    if (*startOffset >= 0)
        *startOffset += int(from);
    if (*endOffset >= 0)
        *endOffset += int(from);
    return found;
}

QString EntryFieldAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                               int *endOffset) const
{
    return textAround(Side::Before, offset, boundaryType, startOffset, endOffset);
}

QString EntryFieldAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                              int *endOffset) const
{
    return textAround(Side::After, offset, boundaryType, startOffset, endOffset);
}

QString EntryFieldAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                           int *endOffset) const
{
    return textAround(Side::At, offset, boundaryType, startOffset, endOffset);
}

int EntryFieldAccessible::characterCount() const
{
    return int(field()->text().size());
}

QRect EntryFieldAccessible::characterRect(int offset) const
{
    QRect rect = field()->characterRect(offset);
    // Accessible rectangles are in screen coordinates. A null one is left unmoved, so that it
    // doesn't gain a place on the screen.
    if (!rect.isNull())
        rect.moveTopLeft(field()->mapToGlobal(rect.topLeft()));
    return rect;
}

int EntryFieldAccessible::offsetAtPoint(const QPoint &point) const
{
    // Only x counts in a field of one line, so a point above or below the text is taken as if it
    // were on it.
    return int(field()->positionAt(field()->mapFromGlobal(point).x()));
}

void EntryFieldAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The order matters: the caret stays at the position set last, so the start of the stretch
    // wins over its end.
    field()->setCursorPosition(endIndex);
    field()->setCursorPosition(startIndex);
}

QString EntryFieldAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return QString();
}

void EntryFieldAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void EntryFieldAccessible::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

void EntryFieldAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    const qsizetype from = clamped(startOffset);
    // An end before the start becomes an empty range at the start, so the length is never
    // negative: 7 to 3 removes nothing and inserts at 7.
    const qsizetype to = std::max(from, clamped(endOffset));
    field()->edit(from, to - from, text, EditHistory::Kind::Single);
}
