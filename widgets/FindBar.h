#pragma once

#include "LogSearch.h"

#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class LogView;
class QAction;
class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

// The find bar of a log view. Ctrl+F (an action of the view, "查找…" in
// its context menu) opens it below the view's rows and gutter, in room the
// view keeps for it inside its own frame, so nothing of the window's
// layout moves; where one row is too narrow, what it says goes on a
// second row.
// Text is looked for as its GBK bytes, hex as the bytes it reads ("0D0A",
// blanks allowed). Enter finds the next match, Shift+Enter the previous
// one, from the selection (or the cursor) and round the end; the match is
// selected and scrolled into sight. A search runs in the background with
// its progress shown; Escape or the close button stops it.
//
// What is searched is what the view shows: the received chunks, and the
// sent ones while they are shown (only the selected connections' while a
// filter is on), where a match runs on from one chunk of a connection into
// its next one the same way even with other chunks between them (only the
// match's bytes are selected then, in pieces), but never from what was
// sent into what was received; and the view's own lines, such as socket
// error entries, each on its own. A search that finds nothing leaves nothing selected.
class FindBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(FindBar)

public:
    explicit FindBar(LogView *view);

public slots:
    // Shows the bar and puts the focus in its pattern.
    void open();
    // Stops a search, hides the bar and gives the focus back to the view.
    void dismiss();
    void findNext();
    void findPrevious();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void find(LogSearch::Direction direction);
    std::optional<QByteArray> pattern();
    void stopSearch(const QString &status);
    void searchFinished(const CaptureSearch::Result &result);
    void place();
    // The narrowest the bar can be with every control and the longest
    // status on one row.
    int oneRowWidth() const;
    void arrange(bool oneRow);

    LogView *m_view;
    // The view's viewport, kept: the view is asked nothing while it is
    // being destroyed, when events still come through the filter.
    QWidget *m_rows;
    QLineEdit *m_text;
    QComboBox *m_mode;
    QToolButton *m_previous;
    QToolButton *m_next;
    QLabel *m_status;
    QToolButton *m_close;
    QBoxLayout *m_rowsLayout;
    QBoxLayout *m_controls;
    LogSearch *m_search;
    LogSearch::Direction m_direction = LogSearch::Direction::Next;
    // A search's result holds only for the lines shown when it started.
    QSet<QString> m_filterAtStart;
    bool m_sentShownAtStart = false;
    QMetaObject::Connection m_clearWatch;
};
