#include "LogView.h"

#include "EncodingMenu.h"
#include "FindBar.h"
#include "HexCodec.h"
#include "KeyLogSave.h"
#include "LogAutoSave.h"
#include "LogColours.h"
#include "LogContentSwitches.h"
#include "LogGutter.h"
#include "PcapngExport.h"
#include "RepaintThrottle.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextLayout>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>

namespace {

// Appends are shown at most this often, however fast they come.
constexpr int kRefreshMs = 25;
// How often the vertical bar is painted while the view follows the end.
constexpr int kFollowingBarRepaintMs = 100;
// Bytes of new records a view takes in on one turn of the event loop: a
// backlog (many megabytes a refresh at full speed) is taken in over several
// turns, so that the sockets, timers and painting are never kept waiting
// for long.
constexpr qint64 kBytesPerTurn = 2 * 1024 * 1024;
constexpr int kAutoScrollMs = 50;
constexpr int kMargin = 3;
// How far a double-click looks for the ends of a word.
constexpr qint64 kWordLimit = 4096;

bool isWordByte(uchar b)
{
    return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

std::pair<LogPosition, LogPosition> ordered(const LogPosition &a, const LogPosition &b)
{
    return b < a ? std::make_pair(b, a) : std::make_pair(a, b);
}

/* A change of a bar's range makes the scroll area lay itself out again on
   the next turn, which repaints both bars and the frame. Both bars are
   always shown, so there is nothing to lay out: the bar's own repaint is
   all a new range needs. */
void setRange(QScrollBar &bar, int maximum)
{
    // A value past the new end moves first, signalled as any move is: only
    // the range's own signal is held back.
    if (bar.value() > maximum)
        bar.setValue(maximum);
    const QSignalBlocker noRelayout(bar);
    bar.setRange(0, maximum);
}

// A bar repaints whenever its steps are set, changed or not; the views set
// them at every refresh.
void setSteps(QScrollBar &bar, int single, int page)
{
    if (bar.singleStep() != single)
        bar.setSingleStep(single);
    if (bar.pageStep() != page)
        bar.setPageStep(page);
}

} // namespace

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent), m_layout(&m_document)
{
    setFocusPolicy(Qt::StrongFocus);
    // Both bars always shown, disabled while there is nothing to scroll;
    // this also keeps the wrap width from changing as the content grows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Button);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);

    // The copy keys are handled in keyPressEvent; the actions show them.
    m_copyAction = new QAction(QStringLiteral("复制(&C)"), this);
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_copyAction, &QAction::triggered, this, &LogView::copy);
    m_selectAllAction = new QAction(QStringLiteral("全选"), this);
    m_selectAllAction->setShortcut(QKeySequence::SelectAll);
    m_selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &LogView::selectAll);
    m_wordWrapAction = new QAction(QStringLiteral("自动换行"), this);
    m_wordWrapAction->setCheckable(true);
    connect(m_wordWrapAction, &QAction::toggled, this, &LogView::setWordWrap);
    const auto separator = [this] {
        auto *action = new QAction(this);
        action->setSeparator(true);
        return action;
    };
    m_gutter = new LogGutter(this, &m_document);
    m_contentSwitches = new LogContentSwitches(this);
    connect(m_contentSwitches, &LogContentSwitches::sentShownChanged, this, &LogView::showSent);
    connect(m_contentSwitches, &LogContentSwitches::hexGroupedChanged, this, &LogView::groupHexBytes);
    m_followingBarRepaint = new RepaintThrottle(verticalScrollBar(), kFollowingBarRepaintMs);
    connect(m_gutter, &LogGutter::widthChanged, this, [this](int width) { setLeftMargin(width); });
    m_save = new LogSave(this);
    m_save->setSubject({[this] { return hasSelection(); },
                        [this](LogSaveRequest::Content content, LogSave::Extent extent) {
                            return saveWritesNothing(content, extent);
                        }});
    connect(m_save, &LogSave::pathChosen, this,
            qOverload<const QString &, LogSaveRequest::Content, LogSave::Extent>(&LogView::saveTo));
    m_copy = new LogCopy(this);
    connect(m_copy, &LogCopy::saveInstead, m_save,
            [this] { m_save->choosePath(LogSaveRequest::Content::Shown, LogSave::Extent::Selection); });
    addActions({m_copyAction, separator(), m_selectAllAction, separator(), m_wordWrapAction, separator()});
    addActions(m_gutter->switches());
    addActions(m_contentSwitches->actions());
    addAction(separator());
    addActions(m_save->actions());
    m_keyLogSave = new KeyLogSave(this);
    addActions({separator(), m_keyLogSave->action()});
    // A group of its own, last: what the page writes into the view.
    m_connectionEventsAction = new QAction(QStringLiteral("显示连接事件"), this);
    m_connectionEventsAction->setObjectName(QStringLiteral("show-connection-events"));
    m_connectionEventsAction->setCheckable(true);
    connect(m_connectionEventsAction, &QAction::toggled, this, &LogView::connectionEventsShownChanged);
    addActions({separator(), m_connectionEventsAction});
    m_autoSave =
        new LogAutoSave(this, m_document, {[this] { return m_gutter->format(); }, [this] { return m_sourceFilter; }});
    addAction(separator());
    addAction(m_autoSave->action());
    m_encodingMenu = new EncodingMenu(QStringLiteral("LogEncoding"), this);
    connect(m_encodingMenu, &EncodingMenu::encodingChanged, this, &LogView::setEncoding);
    m_encodingSeparator = separator();
    addActions({m_encodingSeparator, m_encodingMenu->menuAction()});
    m_findBar = new FindBar(this);
    // Says that a filter is on, in a strip of its own above the rows, so
    // that it hides none of them.
    m_filterMark = new QLabel(QStringLiteral("筛选：只看所选"), this);
    m_filterMark->setObjectName(QStringLiteral("FilterMark"));
    m_filterMark->setBackgroundRole(QPalette::ToolTipBase);
    m_filterMark->setForegroundRole(QPalette::ToolTipText);
    m_filterMark->setAutoFillBackground(true);
    m_filterMark->setContentsMargins(kMargin, 0, kMargin, 0);
    m_filterMark->hide();

    updateMetrics();
    m_layout.setWrapping(m_wordWrap, wrapColumns());
    updateScrollBars();
}

LogView::~LogView()
{
    // A capture of our own goes first, while the view it tells of is whole.
    Capture *capture = m_capture;
    if (!capture)
        return;
    disconnect(capture, nullptr, this, nullptr);
    m_document.reset();
    if (capture->parent() == this)
        delete capture;
    m_document.forgetCapture();
}

Capture *LogView::ensureCapture()
{
    if (!m_capture)
        showCapture(new Capture(this), LogDocument::Presentation::Mixed);
    return m_capture;
}

void LogView::showCapture(Capture *capture, LogDocument::Presentation presentation)
{
    Capture *previous = m_capture;
    if (previous) {
        disconnect(previous, nullptr, this, nullptr);
        m_document.reset();
        if (previous->parent() == this)
            delete previous;
    }
    m_capture = capture;
    m_document.setCapture(capture, presentation);
    m_gutter->setCapture(capture);
    m_contentSwitches->setCapture(capture, presentation);
    // Hex views show no text.
    m_encodingSeparator->setVisible(presentation != LogDocument::Presentation::Hex);
    m_encodingMenu->menuAction()->setVisible(presentation != LogDocument::Presentation::Hex);
    m_keyLogSave->setCapture(capture);
    if (!m_sourceFilter.isEmpty())
        applySourceFilter();
    connect(capture, &Capture::appended, this, &LogView::scheduleRefresh);
    connect(capture, &Capture::cleared, this, &LogView::resetView);
    connect(capture, &QObject::destroyed, this, [this] {
        m_document.forgetCapture();
        resetView();
    });
    resetView();
    scheduleRefresh();
}

void LogView::appendLine(const QByteArray &bytes)
{
    ensureCapture()->append(bytes, Capture::Kind::TextNote);
}

void LogView::appendHexLine(const QByteArray &bytes)
{
    ensureCapture()->append(bytes, Capture::Kind::HexNote);
}

void LogView::clear()
{
    if (m_capture)
        m_capture->clear();
    else
        resetView();
}

void LogView::setSourceFilter(const QSet<QString> &sources)
{
    if (sources == m_sourceFilter)
        return;
    m_sourceFilter = sources;
    QMargins margins = viewportMargins();
    margins.setTop(m_sourceFilter.isEmpty() ? 0 : m_filterMark->sizeHint().height());
    setViewportMargins(margins);
    m_filterMark->setVisible(!m_sourceFilter.isEmpty());
    placeFilterMark();
    applySourceFilter();
    resetView();
    scheduleRefresh();
}

void LogView::applySourceFilter()
{
    // A source that has sent nothing yet gets its id now, so its later
    // chunks are shown.
    m_document.setSourceFilter(m_capture ? m_capture->sourceIdsOf(m_sourceFilter) : QSet<quint32>());
}

void LogView::showSent(bool shown)
{
    if (shown == m_document.sentShown())
        return;
    // The lines change as with a new filter: taken in again, turn by turn.
    m_document.setSentShown(shown);
    m_gutter->setDirectionShown(shown);
    resetView();
    scheduleRefresh();
}

void LogView::setEncoding(TextEncoding encoding)
{
    m_encodingMenu->setEncoding(encoding);
    if (encoding == m_document.encoding())
        return;
    m_document.setEncoding(encoding);
    // Columns that started characters may no longer.
    m_anchor = m_cursor = {};
    m_pieces.clear();
    relayout();
}

void LogView::groupHexBytes(bool grouped)
{
    if (grouped != m_document.hexColumns().grouped())
        relayout(HexColumns(grouped));
}

void LogView::resetView()
{
    m_document.reset();
    m_autoSave->documentReset();
    m_layout.reset();
    std::vector<VisibleRow>().swap(m_visible);
    m_visibleValid = false;
    m_topRow = 0;
    m_followEnd = true;
    m_scrollX = 0;
    m_measuredWidth = 0;
    m_anchor = m_cursor = {};
    m_pieces.clear();
    m_selecting = false;
    m_autoScrollTimer.stop();
    m_refreshTimer.stop();
    /* A capture shown anew, or filtered anew, is taken in a step a turn as
       any backlog is: at once, a log of gigabytes would hold up the window
       for seconds at its next paint. */
    m_filling = m_takingInBacklog = m_document.hasNewRecords();
    if (m_filling)
        m_refreshTimer.start(0, this);
    updateScrollBars();
    viewport()->update();
}

QString LogView::toPlainText() const
{
    syncDocument();
    return m_document.toPlainText();
}

qint64 LogView::lineCount() const
{
    syncDocument();
    return m_document.lineCount();
}

bool LogView::hasSelection() const
{
    return m_anchor != m_cursor;
}

QString LogView::selectedText() const
{
    QStringList pieces;
    for (const auto &[from, to] : selectedPieces())
        pieces.append(m_document.text(from, to));
    return pieces.join(QLatin1Char('\n'));
}

QList<LogView::Span> LogView::selectedPieces() const
{
    if (!m_pieces.isEmpty())
        return m_pieces;
    return {selection()};
}

void LogView::selectAll()
{
    syncDocument();
    m_anchor = {};
    m_cursor = m_document.endPosition();
    m_pieces.clear();
    viewport()->update();
}

void LogView::deselect()
{
    m_anchor = m_cursor = selection().first;
    m_pieces.clear();
    viewport()->update();
}

void LogView::copy()
{
    if (!hasSelection())
        return;
    // The gutter's labels go along only while it shows them, each piece's
    // lines labelled from its own first line. A large selection of one
    // piece is copied in the background; a match's pieces are small.
    const QList<Span> pieces = selectedPieces();
    if (pieces.size() == 1) {
        const auto [from, to] = pieces.constFirst();
        if (!m_copy->isQuick(m_document.offsetOf(to) - m_document.offsetOf(from))) {
            m_copy->start(m_document, from, to, m_sourceFilter, m_gutter->format());
            return;
        }
    }
    if (!m_gutter->isShown()) {
        QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    QStringList labelled;
    for (const auto &[from, to] : pieces)
        labelled.append(m_gutter->labelledText(m_document.text(from, to), from.line));
    QGuiApplication::clipboard()->setText(labelled.join(QLatin1Char('\n')));
}

void LogView::saveTo(const QString &path, LogSaveRequest::Content content)
{
    saveTo(path, content, hasSelection() ? LogSave::Extent::Selection : LogSave::Extent::Whole);
}

void LogView::saveTo(const QString &path, LogSaveRequest::Content content, LogSave::Extent extent)
{
    syncDocument();
    const ChunkLabel label = m_gutter->format();
    if (extent == LogSave::Extent::Whole || !hasSelection()) {
        m_save->start(path, content, m_document, m_sourceFilter, label);
        return;
    }
    const auto [from, to] = selection();
    m_save->start(path, content, m_document, from, to, m_sourceFilter, label);
}

bool LogView::saveWritesNothing(LogSaveRequest::Content content, LogSave::Extent extent)
{
    syncDocument();
    const bool selected = extent == LogSave::Extent::Selection && hasSelection();
    if (content == LogSaveRequest::Content::Shown)
        return !selected && m_document.endPosition() == LogPosition{};
    Capture *capture = m_document.capture();
    if (!capture || m_document.lineCount() == 0)
        return true;
    qint64 first = 0;
    qint64 last = capture->recordCount() - 1;
    if (selected) {
        const auto [from, to] = selection();
        first = m_document.recordOf(from.line);
        last = m_document.recordOf(std::min(to.line, m_document.lineCount() - 1));
    }
    // A glance only: a longer look is left to the save, which then makes no file.
    constexpr qint64 kRecordsLookedAt = 64 * 1024;
    return LogSaveRequest::rawSurelyEmpty(*capture, first, last, capture->sourceIdsOf(m_sourceFilter),
                                          kRecordsLookedAt);
}

void LogView::setWordWrap(bool wrap)
{
    if (wrap == m_wordWrap)
        return;
    m_wordWrap = wrap;
    m_wordWrapAction->setChecked(wrap);
    relayout();
}

void LogView::scheduleRefresh()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start(kRefreshMs, this);
}

void LogView::refresh(bool repaint)
{
    m_refreshTimer.stop();
    m_takingInBacklog = m_document.update(kBytesPerTurn);
    if (m_takingInBacklog) {
        // The rest on the next turns; painted once all is in, or once an
        // interval has passed.
        m_refreshTimer.start(0, this);
        if (m_sinceRepaint.isValid() && m_sinceRepaint.elapsed() < kRefreshMs)
            repaint = false;
    }
    if (repaint)
        m_sinceRepaint.start();
    // The mark that tells how far a filling view has got, and its end.
    if (m_filling && (repaint || !m_takingInBacklog))
        viewport()->update();
    if (!m_takingInBacklog)
        m_filling = false;
    const bool grew = m_layout.laidLines() != m_document.lineCount();
    m_autoSave->documentGrew();
    if (grew) {
        m_layout.update();
        m_visibleValid = false;
    }
    if (grew || m_contentWidthGrew) {
        m_contentWidthGrew = false;
        /* Following a growing log, the bar changes at every refresh, and a
           bar costs more to paint than the rows: it is painted less often. */
        if (m_followEnd)
            m_followingBarRepaint->aboutToChange();
        updateScrollBars();
        if (repaint)
            viewport()->update();
    }
}

void LogView::updateMetrics()
{
    const QFontMetrics metrics(font());
    m_rowHeight = std::max(1, metrics.lineSpacing());
    // Hex digits are the widest half-width characters a log shows most;
    // in a CJK font a double-byte character takes two of these.
    int width = 1;
    for (uint nibble = 0; nibble < 16; ++nibble)
        width = std::max(width, metrics.horizontalAdvance(QLatin1Char(HexDigit(nibble))));
    m_charWidth = width;
}

int LogView::wrapColumns() const
{
    const int available = viewport()->width() - 2 * kMargin;
    // One column spare for a double-byte character at a row's end.
    return std::max(2, available / m_charWidth - 1);
}

void LogView::relayout()
{
    relayout(m_document.hexColumns());
}

void LogView::relayout(const HexColumns &hexColumns)
{
    // Keep the first shown character at the top across the rewrap, and
    // the selection on its bytes when hex lines lay them out anew.
    const bool anchored = !m_followEnd && m_layout.rowCount() > 0;
    LogLayout::Row top;
    qint64 topColumn = 0;
    if (anchored) {
        top = m_layout.rowAt(m_topRow);
        topColumn = m_layout.rowBegin(top.line, top.row);
    }
    const HexColumns before = m_document.hexColumns();
    // The bytes selected stay selected, not the columns of their digits.
    if (before.grouped() != hexColumns.grouped() && m_pieces.isEmpty())
        std::tie(m_anchor, m_cursor) = selection();
    m_document.setHexColumns(hexColumns);
    m_anchor = m_document.columnsMoved(m_anchor, before);
    m_cursor = m_document.columnsMoved(m_cursor, before);
    for (Span &piece : m_pieces)
        piece = {m_document.columnsMoved(piece.first, before), m_document.columnsMoved(piece.second, before)};
    m_layout.setWrapping(m_wordWrap, wrapColumns());
    if (anchored) {
        topColumn = m_document.columnsMoved({top.line, topColumn}, before).column;
        m_topRow = m_layout.firstRowOfLine(top.line) + m_layout.rowOfColumn(top.line, topColumn);
    }
    m_measuredWidth = 0;
    m_visibleValid = false;
    updateScrollBars();
    viewport()->update();
}

qint64 LogView::pageRows() const
{
    return std::max(1, viewport()->height() / m_rowHeight);
}

qint64 LogView::maxTopRow() const
{
    return std::max<qint64>(0, m_layout.rowCount() - pageRows());
}

qint64 LogView::contentWidth() const
{
    if (m_wordWrap)
        return m_measuredWidth;
    // Unwrapped, the longest line sets the width without being drawn: each
    // of its columns is a grid cell wide.
    return std::max(m_measuredWidth, m_layout.widestColumns() * m_charWidth + 2 * kMargin);
}

qint64 LogView::maxScrollX() const
{
    return std::max<qint64>(0, contentWidth() - viewport()->width());
}

void LogView::updateScrollBars()
{
    if (m_updatingBars) {
        // A bar shown or hidden resized the viewport from in here.
        m_barsDirty = true;
        return;
    }
    m_updatingBars = true;
    for (int pass = 0; pass < 3; ++pass) {
        m_barsDirty = false;
        const qint64 maxTop = maxTopRow();
        if (m_followEnd || m_topRow > maxTop)
            m_topRow = maxTop;
        // QScrollBar counts in int: past that, a step of the bar is several rows.
        m_rowsPerStep = maxTop > INT_MAX ? maxTop / INT_MAX + 1 : 1;
        const int maxValue = int((maxTop + m_rowsPerStep - 1) / m_rowsPerStep);
        QScrollBar *vertical = verticalScrollBar();
        setRange(*vertical, maxValue);
        setSteps(*vertical, 1, int(std::max<qint64>(1, pageRows() / m_rowsPerStep)));
        vertical->setValue(m_topRow >= maxTop ? maxValue : int(m_topRow / m_rowsPerStep));
        vertical->setEnabled(maxValue > 0);

        // Likewise sideways: past INT_MAX pixels a step of the bar is several pixels.
        const qint64 maxX = maxScrollX();
        m_scrollX = std::min(m_scrollX, maxX);
        m_pixelsPerStep = maxX > INT_MAX ? maxX / INT_MAX + 1 : 1;
        const int maxXValue = int((maxX + m_pixelsPerStep - 1) / m_pixelsPerStep);
        QScrollBar *horizontal = horizontalScrollBar();
        setRange(*horizontal, maxXValue);
        setSteps(*horizontal, int(std::max<qint64>(1, 2 * m_charWidth / m_pixelsPerStep)),
                 int(std::max<qint64>(1, viewport()->width() / m_pixelsPerStep)));
        horizontal->setValue(m_scrollX >= maxX ? maxXValue : int(m_scrollX / m_pixelsPerStep));
        horizontal->setEnabled(maxXValue > 0);
        if (!m_barsDirty)
            break;
    }
    m_updatingBars = false;
    m_visibleValid = false;
}

void LogView::scrollContentsBy(int dx, int dy)
{
    if (m_updatingBars)
        return;
    if (dx != 0) {
        const QScrollBar *horizontal = horizontalScrollBar();
        const qint64 maxX = maxScrollX();
        m_scrollX = horizontal->value() >= horizontal->maximum()
            ? maxX
            : std::min(maxX, qint64(horizontal->value()) * m_pixelsPerStep);
        // Unwrapped rows hold only the part of their line in sight.
        if (!m_wordWrap)
            m_visibleValid = false;
    }
    if (dy != 0) {
        const QScrollBar *vertical = verticalScrollBar();
        const qint64 maxTop = maxTopRow();
        m_topRow = vertical->value() >= vertical->maximum()
            ? maxTop
            : std::min(maxTop, qint64(vertical->value()) * m_rowsPerStep);
        m_followEnd = m_topRow >= maxTop;
        m_visibleValid = false;
    }
    viewport()->update();
}

void LogView::scrollToRow(qint64 row)
{
    const qint64 maxTop = maxTopRow();
    m_topRow = std::clamp<qint64>(row, 0, maxTop);
    m_followEnd = m_topRow >= maxTop;
    updateScrollBars();
    viewport()->update();
}

const std::vector<LogView::VisibleRow> &LogView::visibleRows()
{
    if (m_visibleValid)
        return m_visible;
    m_visibleValid = true;
    m_visible.clear();
    if (m_layout.rowCount() == 0)
        return m_visible;

    const int count = viewport()->height() / m_rowHeight + 1;
    LogLayout::Row at = m_layout.rowAt(m_topRow);
    qint64 begin = m_layout.rowBegin(at.line, at.row);
    for (int i = 0; i < count && at.line < m_layout.laidLines(); ++i) {
        VisibleRow row;
        row.line = at.line;
        row.row = at.row;
        row.begin = begin;
        row.end = m_layout.nextRowBegin(at.line, at.row, begin);
        const qint64 rowEnd = row.end;
        if (m_wordWrap)
            layOutRow(row);
        else
            layOutInSight(row);

        if (at.row + 1 < m_layout.rowsOfLine(at.line)) {
            ++at.row;
            begin = rowEnd;
        } else {
            ++at.line;
            at.row = 0;
            begin = 0;
        }
        m_visible.push_back(std::move(row));
    }
    return m_visible;
}

void LogView::layOutRow(VisibleRow &row) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    row.layout =
        std::make_unique<QTextLayout>(m_document.lineText(row.line, row.begin, row.end, &row.charColumns), font());
    row.layout->setTextOption(option);
    row.layout->setCacheEnabled(true);
    row.layout->beginLayout();
    QTextLine line = row.layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(1e7);
        line.setPosition(QPointF(0, 0));
    }
    row.layout->endLayout();
}

void LogView::layOutInSight(VisibleRow &row) const
{
    // Only the part of an unwrapped line in sight is laid out: a line may
    // hold hundreds of megabytes. It starts at the character whose grid
    // cell is under the left edge, so where it is drawn depends on the
    // scroll position alone, not on the widths of what comes before it.
    const qint64 lineEnd = row.end;
    row.begin = std::min(lineEnd, m_scrollX / m_charWidth);
    if (!m_document.isCharStart(row.line, row.begin))
        --row.begin;
    row.x = row.begin * m_charWidth;
    const qreal sight = viewport()->width() - kMargin + qreal(m_scrollX - row.x);
    // Narrow characters take less than a grid cell: widen the part until
    // it fills the view or reaches the line's end.
    for (qint64 columns = viewport()->width() / m_charWidth + 2;; columns *= 2) {
        row.end = m_document.charStartFrom(row.line, row.begin, std::min(lineEnd, row.begin + columns));
        layOutRow(row);
        const QTextLine line = row.layout->lineAt(0);
        if (row.end >= lineEnd || !line.isValid() || line.naturalTextWidth() >= sight)
            break;
    }
}

void LogView::paintEvent(QPaintEvent *)
{
    // Shows what has come; or, while a backlog is taken in turn by turn,
    // what has been taken in so far.
    if (!m_takingInBacklog)
        syncDocument();
    if (m_document.hasNewRecords() || m_layout.laidLines() != m_document.lineCount())
        refresh(false);

    QPainter painter(viewport());
    const QPalette &colours = palette();
    const QColor receivedText = colours.color(QPalette::ButtonText);
    const QColor sentText = SentTextColour(colours);
    QTextCharFormat selectedFormat;
    selectedFormat.setBackground(colours.brush(QPalette::Highlight));
    selectedFormat.setForeground(colours.brush(QPalette::HighlightedText));

    const QList<Span> pieces = selectedPieces();
    qint64 widest = 0;
    const std::vector<VisibleRow> &rows = visibleRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const VisibleRow &row = rows[i];
        const qreal left = kMargin + qreal(row.x - m_scrollX);
        const qreal top = qreal(i) * m_rowHeight;
        const QTextLine textLine = row.layout->lineAt(0);
        const qreal textWidth = textLine.isValid() ? textLine.naturalTextWidth() : 0;
        // Only a drawn line end tells how wide the content is.
        const bool lineEndShown = row.end == m_document.columnCount(row.line);
        if (m_wordWrap || lineEndShown)
            widest = std::max(widest, row.x + qint64(std::ceil(textWidth)) + 2 * kMargin);

        QList<QTextLayout::FormatRange> selections;
        for (const auto &[from, to] : pieces) {
            if (!(from < to) || row.line < from.line || row.line > to.line)
                continue;
            const qint64 begin = row.line == from.line ? std::max(row.begin, from.column) : row.begin;
            const qint64 end = row.line == to.line ? std::min(row.end, to.column) : row.end;
            if (begin < end) {
                const auto first = std::lower_bound(row.charColumns.begin(), row.charColumns.end(), begin);
                const auto last = std::lower_bound(first, row.charColumns.end(), end);
                QTextLayout::FormatRange range;
                range.start = int(first - row.charColumns.begin());
                range.length = int(last - first);
                range.format = selectedFormat;
                selections.append(range);
            }
            // A selected line break shows as a selected cell after the text.
            if (lineEndShown && row.line < to.line && (row.line > from.line || from.column <= row.end))
                painter.fillRect(QRectF(left + textWidth, top, m_charWidth, m_rowHeight),
                                 colours.brush(QPalette::Highlight));
        }
        painter.setPen(m_document.isSent(row.line) ? sentText : receivedText);
        row.layout->draw(&painter, QPointF(left, top), selections);
    }

    if (isFilling()) {
        const qint64 records = std::max<qint64>(1, m_capture->recordCount());
        paintMark(painter, QStringLiteral("正在载入… %1%").arg(m_document.recordsTakenIn() * 100 / records));
    }

    if (m_gutter->isShown()) {
        std::vector<qint64> lines;
        lines.reserve(rows.size());
        for (const VisibleRow &row : rows)
            lines.push_back(row.row == 0 ? row.line : -1);
        m_gutter->showRows(lines);
    }

    if (widest > m_measuredWidth) {
        // Only grows until the next rewrap, so the horizontal bar does not
        // change back and forth while scrolling.
        m_measuredWidth = widest;
        m_contentWidthGrew = true;
        scheduleRefresh();
    }
}

void LogView::placeFilterMark()
{
    // As wide as the rows and their gutter, just above them.
    const QRect rows = viewport()->geometry();
    const int gutter = viewportMargins().left();
    const int height = viewportMargins().top();
    m_filterMark->setGeometry(rows.left() - gutter, rows.top() - height, rows.width() + gutter, height);
}

void LogView::paintMark(QPainter &painter, const QString &mark) const
{
    // Drawn over the content's top right corner for the few moments the
    // view fills, so that nothing of the layout moves meanwhile.
    const QFontMetrics metrics(font());
    const int top = kMargin;
    const QRect text(viewport()->width() - kMargin - metrics.horizontalAdvance(mark) - 2 * kMargin, top,
                     metrics.horizontalAdvance(mark) + 2 * kMargin, metrics.height());
    const QPalette &colours = palette();
    painter.fillRect(text, colours.brush(QPalette::ToolTipBase));
    painter.setPen(colours.color(QPalette::ToolTipText));
    painter.drawRect(text.adjusted(0, 0, -1, -1));
    painter.drawText(text, Qt::AlignCenter, mark);
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    placeFilterMark();
    if (m_wordWrap && wrapColumns() != m_layout.columns()) {
        relayout();
    } else {
        updateScrollBars();
        viewport()->update();
    }
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        relayout();
    }
}

void LogView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_refreshTimer.timerId())
        refresh(true);
    else if (event->timerId() == m_autoScrollTimer.timerId())
        autoScroll();
    else
        QAbstractScrollArea::timerEvent(event);
}

bool LogView::event(QEvent *event)
{
    // Copy and Select All belong to the focused log, not to a window-wide
    // shortcut with the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Home:
        scrollToRow(0);
        return;
    case Qt::Key_End:
        scrollToRow(maxTopRow());
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

LogPosition LogView::positionAt(const QPoint &point, bool onCharacter)
{
    const std::vector<VisibleRow> &rows = visibleRows();
    if (rows.empty())
        return {};
    const qint64 index = point.y() < 0 ? 0 : point.y() / m_rowHeight;
    if (index >= qint64(rows.size())) {
        // Below the last row: the end of the last shown row.
        const VisibleRow &last = rows.back();
        return {last.line, last.end};
    }
    const VisibleRow &row = rows[size_t(index)];
    const QTextLine textLine = row.layout->lineAt(0);
    if (!textLine.isValid())
        return {row.line, row.begin};
    const qreal x = point.x() - kMargin - qreal(row.x - m_scrollX);
    const int cursor =
        textLine.xToCursor(x, onCharacter ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters);
    if (cursor < row.charColumns.size())
        return {row.line, row.charColumns[cursor]};
    return {row.line, row.end};
}

void LogView::extendSelection(const QPoint &point)
{
    const LogPosition position = positionAt(point, false);
    if (position != m_cursor) {
        m_cursor = position;
        viewport()->update();
    }
}

void LogView::selectWordAt(const QPoint &point)
{
    const LogPosition at = positionAt(point, true);
    if (m_document.lineCount() == 0 || at.column >= m_document.columnCount(at.line))
        return;
    if (m_document.isHex(at.line)) {
        // A hex line's word is the byte under the pointer.
        const HexColumns &hex = m_document.hexColumns();
        const qint64 begin = hex.columnOf(hex.byteAt(at.column));
        m_anchor = {at.line, begin};
        m_cursor = {at.line, begin + 2};
        m_pieces.clear();
        viewport()->update();
        return;
    }
    const QByteArrayView bytes = m_document.bytes(at.line);
    const auto byteAt = [&](qint64 i) { return uchar(bytes[i]); };
    qint64 begin = at.column;
    qint64 end = m_document.nextCharStart(at.line, at.column);
    if (isWordByte(byteAt(at.column))) {
        while (end < bytes.size() && end - at.column < kWordLimit && isWordByte(byteAt(end)))
            end = m_document.nextCharStart(at.line, end);
        // A byte outside the word always ends a character, so the byte after
        // it starts one.
        while (begin > 0 && at.column - begin < kWordLimit && isWordByte(byteAt(begin - 1)))
            --begin;
        if (!m_document.isCharStart(at.line, begin))
            ++begin;
    }
    m_anchor = {at.line, begin};
    m_cursor = {at.line, end};
    m_pieces.clear();
    viewport()->update();
}

void LogView::autoScroll()
{
    if (!m_selecting) {
        m_autoScrollTimer.stop();
        return;
    }
    const int height = viewport()->height();
    qint64 rows = 0;
    if (m_mousePos.y() < 0)
        rows = -(1 + (-m_mousePos.y()) / m_rowHeight);
    else if (m_mousePos.y() >= height)
        rows = 1 + (m_mousePos.y() - height) / m_rowHeight;
    if (rows == 0) {
        m_autoScrollTimer.stop();
        return;
    }
    scrollToRow(m_topRow + rows);
    extendSelection(QPoint(m_mousePos.x(), std::clamp(m_mousePos.y(), 0, height - 1)));
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_mousePos = event->position().toPoint();
    const LogPosition position = positionAt(m_mousePos, false);
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = position;
    m_cursor = position;
    m_pieces.clear();
    m_selecting = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    m_mousePos = event->position().toPoint();
    extendSelection(m_mousePos);
    const bool outside = m_mousePos.y() < 0 || m_mousePos.y() >= viewport()->height();
    if (outside && !m_autoScrollTimer.isActive())
        m_autoScrollTimer.start(kAutoScrollMs, this);
    else if (!outside)
        m_autoScrollTimer.stop();
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_autoScrollTimer.stop();
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    m_selecting = false;
    selectWordAt(event->position().toPoint());
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    m_copyAction->setEnabled(hasSelection());
    // Asked without taking in what is left, which may be a whole log.
    m_selectAllAction->setEnabled(m_document.lineCount() > 0 || m_document.hasNewRecords());
    QMenu menu(this);
    menu.addActions(actions());
    // A disabled action's tooltip says why it is.
    menu.setToolTipsVisible(true);
    menu.exec(event->globalPos());
}

void LogView::disableExport(const QString &why)
{
    m_save->pcapngExport()->setUnavailable(why);
}

void LogView::disableConnectionEvents(const QString &why)
{
    m_connectionEventsAction->setChecked(false);
    m_connectionEventsAction->setEnabled(false);
    m_connectionEventsAction->setToolTip(why);
}

void LogView::showDirectionAlways()
{
    m_gutter->setDirectionAlways();
}

LogView::Span LogView::selection() const
{
    const auto [from, to] = ordered(m_anchor, m_cursor);
    return m_document.wholeBytes(from, to);
}

void LogView::select(const LogPosition &from, const LogPosition &to)
{
    select(QList<Span>{{from, to}});
}

void LogView::select(const QList<Span> &pieces)
{
    if (pieces.isEmpty())
        return;
    refresh(true);
    const LogPosition from = pieces.front().first;
    m_anchor = from;
    m_cursor = pieces.back().second;
    m_pieces.clear();
    if (pieces.size() > 1)
        m_pieces = pieces;
    m_selecting = false;
    const qint64 row = m_layout.firstRowOfLine(from.line) + m_layout.rowOfColumn(from.line, from.column);
    if (row < m_topRow || row >= m_topRow + pageRows())
        scrollToRow(row - pageRows() / 3);
    if (!m_wordWrap) {
        // Unwrapped, a column sits at most a grid cell a column from the line's start.
        const qint64 x = from.column * m_charWidth;
        const qint64 width = viewport()->width() - 2 * kMargin;
        if (x < m_scrollX || x + 2 * m_charWidth > m_scrollX + width) {
            m_scrollX = std::max<qint64>(0, x - width / 3);
            updateScrollBars();
        }
    }
    m_visibleValid = false;
    viewport()->update();
}

bool LogView::connectionEventsShown() const
{
    return m_connectionEventsAction->isChecked();
}

void LogView::setConnectionEventsShown(bool shown)
{
    m_connectionEventsAction->setChecked(shown);
}

void LogView::setBottomMargin(int height)
{
    QMargins margins = viewportMargins();
    margins.setBottom(height);
    setViewportMargins(margins);
    placeFilterMark();
}

void LogView::setLeftMargin(int width)
{
    QMargins margins = viewportMargins();
    margins.setLeft(width);
    setViewportMargins(margins);
    placeFilterMark();
}
