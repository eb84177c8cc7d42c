#pragma once

#include "EditHistory.h"

#include <QBasicTimer>
#include <QClipboard>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextLine>
#include <QWidget>

#include <memory>

class QAction;
class QMenu;
class QStyleOptionFrame;
class QTextLayout;
class SharedTextMimeData;

// A one-line entry field for texts of any length, which looks and edits as
// a line edit does: typing, cursor keys, selection by keys and mouse,
// clipboard and the primary selection, dragging text in and out, undo and
// redo, a context menu, input methods and screen readers. It keeps its
// text as one string and lays out only the characters in sight, so that
// setting or pasting millions of characters costs the string, not a layout
// of it; every operation costs time in proportion to the text it changes or
// shows, and a whole-text replacement shares the string it is given. One
// edit (a paste, a cut, a run of typing) is one undo step; the steps keep a
// bounded number of characters (EditHistory).
class EntryField final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(EntryField)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
    Q_PROPERTY(qsizetype cursorPosition READ cursorPosition WRITE setCursorPosition)
    Q_PROPERTY(QString selectedText READ selectedText)
    Q_PROPERTY(bool undoAvailable READ isUndoAvailable)
    Q_PROPERTY(bool redoAvailable READ isRedoAvailable)
    Q_PROPERTY(bool pastesHex READ pastesHex WRITE setPastesHex)

public:
    explicit EntryField(QWidget *parent = nullptr);
    ~EntryField() override;

    const QString &text() const { return m_text; }
    // Text from code: the cursor goes to its end and the undo steps are
    // forgotten, as a line edit does. The same text changes nothing and
    // emits nothing.
    void setText(const QString &text);

    qsizetype cursorPosition() const { return m_cursor; }
    void setCursorPosition(qsizetype position);
    // Selects length characters from start; a negative length selects
    // backwards, the cursor ending at start + length.
    void setSelection(qsizetype start, qsizetype length);
    bool hasSelectedText() const { return m_cursor != m_anchor; }
    QString selectedText() const;
    qsizetype selectionStart() const { return std::min(m_cursor, m_anchor); }
    qsizetype selectionEnd() const { return std::max(m_cursor, m_anchor); }
    bool isUndoAvailable() const { return m_history.canUndo(); }
    bool isRedoAvailable() const { return m_history.canRedo(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // A hex field's "粘贴十六进制" (Ctrl+Shift+V): off until set, as in
    // the window's layout for its hex fields.
    bool pastesHex() const { return m_pasteHex != nullptr; }
    void setPastesHex(bool pastes);

    // Actions of the field's own, such as a page's "编码", at the end of
    // its context menu after a separator.
    void addMenuAction(QAction *action) { m_menuActions.append(action); }

    // The context menu as a right click opens it; the caller owns it.
    QMenu *createStandardContextMenu();

public slots:
    void selectAll();
    void deselect();
    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();
    // The hex bytes of the clipboard as it was copied (with blanks, commas,
    // 0x prefixes, line breaks, a HEX log's labels), put in as hex digits;
    // anything else in it is refused with the hex field's box.
    void pasteHex();
    void deleteSelection();
    // Empties the field as an edit, which undo takes back.
    void clear();

signals:
    // Once per change of the text, by the user or from code.
    void textChanged(const QString &text);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Reads and edits the field for a screen reader.
    friend class EntryFieldAccessible;

    // A stretch of the text laid out, with the input method's preedit text
    // inside it when the cursor is.
    struct Stretch
    {
        qsizetype from = 0;
        int preeditAt = -1; // where the preedit starts in the layout
        std::unique_ptr<QTextLayout> layout;
    };

    // Replaces length characters at position with the text, as one edit of
    // the user's: records it, leaves the cursor after it, emits textChanged.
    void edit(qsizetype position, qsizetype length, const QString &text, EditHistory::Kind kind);
    void replaceText(qsizetype position, qsizetype length, const QString &text);
    void insertTyped(const QString &text, EditHistory::Kind kind);
    void pasteFrom(QClipboard::Mode mode);
    // Where the system keeps one (X11), the selection becomes the primary
    // selection, as a line edit's does after a key or a mouse selection.
    void offerSelection();
    void startDrag();
    bool inSelection(int x) const;
    void notifyTextChange(qsizetype position, const QString &removed, const QString &inserted);
    void notifyTextReplaced(const QString &old);
    void notifyCursorMove();
    bool handleEditingKey(QKeyEvent *event);
    bool handleMovingKey(QKeyEvent *event);
    static bool isEditingShortcut(const QKeyEvent *event);
    void moveCursor(qsizetype position, bool select);

    qsizetype nextGrapheme(qsizetype position) const;
    qsizetype previousGrapheme(qsizetype position) const;
    qsizetype nextWord(qsizetype position) const;
    qsizetype previousWord(qsizetype position) const;

    void initStyleOption(QStyleOptionFrame *option) const;
    // The text's line inside the frame, for a line of the font's height or
    // of the stretch's, whichever is taller.
    QRect lineRect(int height = 0) const;
    QRect lineRect(const Stretch &stretch) const;
    int cursorWidth() const;
    // How many characters are enough to fill the line, whatever their width.
    qsizetype span() const;
    Stretch layOut(qsizetype from, qsizetype to) const;
    qsizetype textPositionOf(const Stretch &stretch, int layoutPosition) const;
    int layoutPositionOf(const Stretch &stretch, qsizetype textPosition) const;
    // Where the caret is drawn: inside the preedit text while there is one.
    int caretOf(const Stretch &stretch) const;
    const Stretch &shown() const;
    // Where the shown stretch's start is drawn, in the field.
    qreal shownX() const;
    void invalidateShown();
    void scrollToCursor();
    void adjustScroll() const;
    // Starts the line x pixels into the stretch.
    void scrollTo(const Stretch &stretch, qreal x) const;
    qsizetype positionAt(int x, QTextLine::CursorPosition mode = QTextLine::CursorBetweenCharacters) const;
    QRect cursorRect() const;
    // Where the character at position is drawn, or nothing when it is out
    // of sight.
    QRect characterRect(qsizetype position) const;
    void showCursor();

    QString m_text;
    qsizetype m_cursor = 0;
    qsizetype m_anchor = 0;
    // The line starts m_scrollOffset pixels into the character at m_scroll;
    // worked out when the line is next shown or measured.
    mutable qsizetype m_scroll = 0;
    mutable qreal m_scrollOffset = 0;
    mutable bool m_scrollPending = false;
    QString m_preedit;
    int m_preeditCursor = 0;
    EditHistory m_history;
    mutable Stretch m_shown;
    bool m_selecting = false;
    bool m_cursorOn = false;
    // A drop's caret is shown while text is dragged over the field.
    bool m_dropCaret = false;
    QBasicTimer m_blink;
    // A press inside the selection drags it out once held or moved far
    // enough; a press soon after a double click near it selects all.
    QBasicTimer m_dragStart;
    QBasicTimer m_tripleClick;
    QPoint m_pressAt;
    QPoint m_doubleClickAt;
    QPointer<SharedTextMimeData> m_offered;
    QAction *m_pasteHex = nullptr;
    QList<QPointer<QAction>> m_menuActions;
};
