#pragma once

#include <QAccessibleWidget>

class EntryField;

// What a screen reader sees of an entry field: an editable text, as it sees
// a line edit, with its text, caret and selection, which it can also read
// around an offset by characters, words or sentences, and edit. Reading
// around an offset looks within a bounded reach of it, so that a field of
// megabytes costs what is read, not its whole text; edits made this way are
// the user's own, which undo takes back.
class EntryFieldAccessible final : public QAccessibleWidget,
                                   public QAccessibleTextInterface,
                                   public QAccessibleEditableTextInterface
{
public:
    explicit EntryFieldAccessible(EntryField *field);

    // The factory that QAccessible asks for each object.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text type, const QString &text) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    EntryField *field() const;
    // Text around an offset, found by Qt's own rules within a reach of it.
    enum class Side {
        Before,
        At,
        After
    };
    QString textAround(Side side, int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                       int *endOffset) const;
    qsizetype clamped(int offset) const;
};
