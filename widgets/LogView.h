#pragma once

#include "LogCopy.h"
#include "LogDocument.h"
#include "LogLayout.h"
#include "LogSave.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class EncodingMenu;
class FindBar;
class KeyLogSave;
class LogAutoSave;
class LogContentSwitches;
class LogGutter;
class RepaintThrottle;
class QAction;
class QLabel;
class QPainter;
class QTextLayout;

// A read-only log of what crossed a link: text lines decoded as GBK, or hex
// lines. Shows a capture, whose bytes are on disk, rather than a text
// document, and lays out and paints only the rows in sight, so a million
// lines or a line of many megabytes scroll as easily as a few. Appends are
// shown on a timer, and the view follows the end while it is scrolled to
// the end. The two views of a page show one capture; a view that is given
// none makes its own at its first append. Both scroll bars are always
// shown; long lines scroll sideways unless word wrap, an action of the
// view's context menu, is on. The context menu also shows each chunk's
// time and source in a gutter, and saves the log (LogGutter, LogSave).
class LogView final : public QAbstractScrollArea
{
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText)
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)

public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    // Shows a capture made elsewhere, as text or as hex.
    void showCapture(Capture *capture, LogDocument::Presentation presentation);
    Capture *capture() const { return m_capture; }

    // Bytes as they came off the wire; line breaks in them start new lines,
    // and the chunk ends its last line. Shared with the caller, not copied.
    // In a view that shares its capture with a hex view, the line is this
    // view's alone.
    void appendLine(const QByteArray &bytes);
    // The bytes as one line of hex digits, in this view alone.
    void appendHexLine(const QByteArray &bytes);
    // Clears the capture, and with it every view that shows it.
    void clear();

    // Every line, joined with "\n".
    QString toPlainText() const;
    qint64 lineCount() const;
    bool hasSelection() const;
    QString selectedText() const;
    bool wordWrap() const { return m_wordWrap; }
    // "显示连接事件": whether the page writes its connections' making and
    // end as lines of its own into its text log; off until switched on.
    // The page keeps the switches of its two views together, as
    // "显示发送的数据" is.
    bool connectionEventsShown() const;
    void setConnectionEventsShown(bool shown);
    // "显示连接事件" off and disabled for good, its tooltip saying why.
    void disableConnectionEvents(const QString &why);

    // The sources ("address:port") whose received chunks are shown; empty
    // shows every chunk. Notes are always shown. Chunks appended later keep
    // to it. Changing it takes in the whole capture again, a step each turn
    // of the event loop while the view shows how far it has got (or at
    // once, on a read of the text).
    void setSourceFilter(const QSet<QString> &sources);
    QSet<QString> sourceFilter() const { return m_sourceFilter; }
    // Whether the view is taking in again a capture it was given or
    // filtered anew, and says so.
    bool isFilling() const { return m_filling && m_document.hasNewRecords(); }

    // The lines shown, taken in up to the capture's last record.
    const LogDocument &document() const
    {
        syncDocument();
        return m_document;
    }
    // A piece of the selection: from one position to another, in order.
    using Span = std::pair<LogPosition, LogPosition>;
    // The selection's ends in order, of whole bytes where hex lines group
    // them (LogDocument::wholeBytes()); both the cursor when nothing is
    // selected.
    Span selection() const;
    // Selects from one position to another and scrolls the start into sight.
    void select(const LogPosition &from, const LogPosition &to);
    // Selects pieces, in order, and nothing between them (a match whose
    // bytes lie in chunks of one connection with another's chunk between
    // them); the first is scrolled into sight. The text of the selection is
    // that of the pieces, joined with "\n".
    void select(const QList<Span> &pieces);
    // Room kept below the rows for a bar of the view's own, such as the find bar.
    void setBottomMargin(int height);
    int bottomMargin() const { return viewportMargins().bottom(); }
    // Room kept left of the rows for the gutter.
    void setLeftMargin(int width);
    int leftMargin() const { return viewportMargins().left(); }
    // What "保存…" and "保存原始数据…" do once the file is chosen: saves the
    // selection (or without one the whole log), or the whole log, in the
    // background.
    void saveTo(const QString &path, LogSaveRequest::Content content);
    void saveTo(const QString &path, LogSaveRequest::Content content, LogSave::Extent extent);
    LogSave *logSave() const { return m_save; }
    // "导出为 pcapng…" disabled for good, its tooltip saying why.
    void disableExport(const QString &why);
    // Each chunk's direction starts its label whether or not sent chunks
    // are shown, for a page whose every chunk has a direction of its own.
    void showDirectionAlways();
    KeyLogSave *keyLogSave() const { return m_keyLogSave; }
    LogCopy *logCopy() const { return m_copy; }
    // "自动保存…": appends what the view takes in to a file.
    LogAutoSave *autoSave() const { return m_autoSave; }
    // "编码" of a text view: what its text lines are read as.
    EncodingMenu *encodingMenu() const { return m_encodingMenu; }
    TextEncoding encoding() const { return m_document.encoding(); }

public slots:
    void selectAll();
    // Leaves the cursor at the selection's start, nothing selected.
    void deselect();
    // A large selection is copied in the background (LogCopy).
    void copy();
    // Rewraps every line: time in proportion to the number of lines.
    void setWordWrap(bool wrap);
    // Reads text lines anew in an encoding; what is selected is let go.
    void setEncoding(TextEncoding encoding);

signals:
    void connectionEventsShownChanged(bool shown);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct VisibleRow
    {
        qint64 line = 0;
        qint64 row = 0;
        qint64 begin = 0;
        qint64 end = 0;
        qint64 x = 0; // where the row's first character sits in the content, in pixels
        QList<qint64> charColumns; // the column each character comes from
        std::unique_ptr<QTextLayout> layout;
    };

    Capture *ensureCapture();
    void resetView();
    void applySourceFilter();
    void syncDocument() const { m_document.update(); }
    // Whether a save would surely write nothing, told at a small cost.
    bool saveWritesNothing(LogSaveRequest::Content content, LogSave::Extent extent);
    void scheduleRefresh();
    void refresh(bool repaint);
    void updateMetrics();
    int wrapColumns() const;
    void relayout();
    // Rewraps every line, and lays hex lines out by hexColumns from now on.
    void relayout(const HexColumns &hexColumns);
    void showSent(bool shown);
    void groupHexBytes(bool grouped);
    void updateScrollBars();
    qint64 pageRows() const;
    qint64 maxTopRow() const;
    void scrollToRow(qint64 row);
    const std::vector<VisibleRow> &visibleRows();
    void layOutRow(VisibleRow &row) const;
    void layOutInSight(VisibleRow &row) const;
    void placeFilterMark();
    void paintMark(QPainter &painter, const QString &mark) const;
    qint64 contentWidth() const;
    qint64 maxScrollX() const;
    LogPosition positionAt(const QPoint &point, bool onCharacter);
    void selectWordAt(const QPoint &point);
    void extendSelection(const QPoint &point);
    void autoScroll();
    QList<Span> selectedPieces() const;

    QPointer<Capture> m_capture;
    // Lines are taken in from the capture whenever they are asked for.
    mutable LogDocument m_document;
    LogLayout m_layout;
    std::vector<VisibleRow> m_visible;
    bool m_visibleValid = false;

    QBasicTimer m_refreshTimer;
    // Since the last refresh that asked for a repaint.
    QElapsedTimer m_sinceRepaint;
    // Whether records are left that the refreshes are taking in turn by turn.
    bool m_takingInBacklog = false;
    // Whether that backlog is the whole capture, taken in again.
    bool m_filling = false;
    QBasicTimer m_autoScrollTimer;
    qint64 m_topRow = 0;
    qint64 m_rowsPerStep = 1;
    // The content's left edge shown at the viewport's, in pixels: a line of
    // hundreds of megabytes is wider than an int counts.
    qint64 m_scrollX = 0;
    qint64 m_pixelsPerStep = 1;
    // The widest drawn text seen since the last rewrap.
    qint64 m_measuredWidth = 0;
    bool m_wordWrap = false;
    QSet<QString> m_sourceFilter;
    bool m_followEnd = true;
    bool m_updatingBars = false;
    bool m_barsDirty = false;
    bool m_contentWidthGrew = false;

    int m_rowHeight = 1;
    int m_charWidth = 1;

    LogPosition m_anchor;
    LogPosition m_cursor;
    // A selection of several pieces, from m_anchor to m_cursor; empty while
    // the selection is the one piece between them. Any other change of the
    // selection empties it.
    QList<Span> m_pieces;
    bool m_selecting = false;
    QPoint m_mousePos;

    QAction *m_copyAction;
    QAction *m_selectAllAction;
    QAction *m_wordWrapAction;
    QAction *m_connectionEventsAction;
    FindBar *m_findBar;
    QLabel *m_filterMark;
    LogGutter *m_gutter;
    LogContentSwitches *m_contentSwitches;
    RepaintThrottle *m_followingBarRepaint;
    LogSave *m_save;
    KeyLogSave *m_keyLogSave;
    LogCopy *m_copy;
    LogAutoSave *m_autoSave;
    EncodingMenu *m_encodingMenu;
    QAction *m_encodingSeparator;

    Q_DISABLE_COPY(LogView)
};
