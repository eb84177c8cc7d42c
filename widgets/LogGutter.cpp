/*
 * Keeps a strip of labels beside a scroll area's viewport, in a margin the view grants on
 * widthChanged. A toggled switch goes through the capture's GutterColumns, or straight to
 * columnsChanged without a capture, and ends in updateFormat, which measures the strip. The labels
 * are made during the view's own paint: it hands the lines in sight to showRows, which stores the
 * strings paintEvent draws. A change of format therefore has to repaint the viewport too.
 */
#include "LogGutter.h"

#include "Capture.h"
#include "GutterColumns.h"
#include "LogColours.h"
#include "LogDocument.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

// Space on either side of the labels, in pixels.
constexpr int kPadding = 4;

} // namespace

LogGutter::LogGutter(QAbstractScrollArea *view, const LogDocument *document)
    : QWidget(view), m_view(view), m_document(document)
{
    setObjectName(QStringLiteral("LogGutter"));
    // paintEvent must keep filling the whole rectangle, since with this attribute Qt no longer
    // clears what lies beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
    m_timeAction = new QAction(QStringLiteral("显示时间"), view);
    m_timeAction->setCheckable(true);
    connect(m_timeAction, &QAction::toggled, this, &LogGutter::switchTime);
    m_sourceAction = new QAction(QStringLiteral("显示来源"), view);
    m_sourceAction->setCheckable(true);
    connect(m_sourceAction, &QAction::toggled, this, &LogGutter::switchSource);
    view->viewport()->installEventFilter(this);
}

QList<QAction *> LogGutter::switches() const
{
    return {m_timeAction, m_sourceAction};
}

void LogGutter::setCapture(Capture *capture)
{
    if (m_columns)
        disconnect(m_columns, nullptr, this, nullptr);
    m_capture = capture;
    // The list is indexed by the source ids of one capture, so another capture starts from an
    // empty one.
    m_sources.clear();
    m_labels.clear();
    m_columns = capture ? GutterColumns::of(capture) : nullptr;
    if (m_columns) {
        // A view switched on before it had a capture brings its columns to
        // a capture that shows none yet.
        if (!m_columns->time() && !m_columns->source()) {
            m_columns->setTime(m_time);
            m_columns->setSource(m_source);
        }
        // Connected after both setters: a changed signal from setTime would otherwise run
        // columnsChanged, which would overwrite a true m_source with the columns' still false
        // source() before setSource got it.
        connect(m_columns, &GutterColumns::changed, this, &LogGutter::columnsChanged);
    }
    columnsChanged();
}

void LogGutter::setDirectionShown(bool shown)
{
    if (shown == m_direction)
        return;
    m_direction = shown;
    updateFormat();
    m_view->viewport()->update();
}

void LogGutter::setDirectionAlways()
{
    m_directionAlways = true;
    updateFormat();
    m_view->viewport()->update();
}

void LogGutter::switchTime(bool shown)
{
    m_time = shown;
    if (m_columns)
        m_columns->setTime(shown);
    else
        columnsChanged();
}

void LogGutter::switchSource(bool shown)
{
    m_source = shown;
    if (m_columns)
        m_columns->setSource(shown);
    else
        columnsChanged();
}

void LogGutter::columnsChanged()
{
    if (m_columns) {
        m_time = m_columns->time();
        m_source = m_columns->source();
    }
    // QAction emits toggled only on a real change, so the way back through switchTime ends once
    // the action agrees with m_time.
    m_timeAction->setChecked(m_time);
    m_sourceAction->setChecked(m_source);
    takeNewSources();
    updateFormat();
    // The rows in sight are told again at the next paint.
    m_view->viewport()->update();
}

bool LogGutter::takeNewSources()
{
    if (!m_capture)
        return false;
    // The size is the next id to ask for: with 3 texts held, ids 0 to 2 are known and the look-up
    // starts at 3.
    const qsizetype known = m_sources.size();
    m_sources += ChunkLabel::sourcesOf(*m_capture, quint32(known));
    return m_sources.size() != known;
}

void LogGutter::updateFormat()
{
    const bool direction = m_direction || m_directionAlways;
    m_format = ChunkLabel(direction, m_time, m_source, ChunkLabel::widthOf(m_sources));
    // The mark has a cell of its own, so that what follows it lines up
    // whichever mark, or blank, a label starts with.
    const QString widest = m_format.widest();
    const int textWidth = direction ? markWidth() + QFontMetrics(font()).horizontalAdvance(widest.mid(1))
                                    : QFontMetrics(font()).horizontalAdvance(widest);
    // A text 60 pixels wide gives 60 + 2 * 4 + 1 = 69, the last pixel being the line paintEvent
    // draws at the right edge.
    const int width = isShown() ? textWidth + 2 * kPadding + 1 : 0;
    if (width != m_width) {
        m_width = width;
        setVisible(width > 0);
        place();
        // When the view answers by moving its viewport, eventFilter calls place() again with the
        // new geometry.
        emit widthChanged(width);
    }
    update();
}

void LogGutter::place()
{
    const QRect viewport = m_view->viewport()->geometry();
    setGeometry(viewport.x() - m_width, viewport.y(), m_width, viewport.height());
}

// Gives an empty string for a line that does not start a record. Callers pass a copy of m_format,
// so text() cannot alter the member. A source id not yet in m_sources reads as an empty text
// through value().
QString LogGutter::labelOf(qint64 line, ChunkLabel &format) const
{
    if (!m_capture || !m_document->isFirstLineOfRecord(line))
        return {};
    const Capture::Record record = m_capture->record(m_document->recordOf(line));
    return format.text(record.timeUs, m_sources.value(qsizetype(record.source)), record.kind,
                       m_capture->receivedMark(record.source));
}

int LogGutter::markWidth() const
{
    const QFontMetrics metrics(font());
    return std::max(metrics.horizontalAdvance(ChunkLabel::directionMark(Capture::Kind::Received)),
                    metrics.horizontalAdvance(ChunkLabel::directionMark(Capture::Kind::Sent)));
}

// New sources are taken in even while their column is off, but only a shown column needs a new
// width. A row given as -1 gets an empty string, which keeps each label's index equal to its row.
void LogGutter::showRows(const std::vector<qint64> &lines)
{
    if (!isShown())
        return;
    // A wider gutter resizes the viewport, which is being painted now.
    if (takeNewSources() && m_source)
        QMetaObject::invokeMethod(this, &LogGutter::updateFormat, Qt::QueuedConnection);
    QStringList labels;
    labels.reserve(qsizetype(lines.size()));
    ChunkLabel format = m_format;
    for (const qint64 line : lines)
        labels.append(line < 0 ? QString() : labelOf(line, format));
    if (labels != m_labels) {
        m_labels = labels;
        update();
    }
}

QString LogGutter::labelledText(const QString &text, qint64 firstLine) const
{
    ChunkLabel format = m_format;
    const QString blank = format.blank();
    QString labelled;
    qint64 line = firstLine;
    for (const QStringView part : QStringView(text).split(QLatin1Char('\n'))) {
        if (line > firstLine)
            labelled += QLatin1Char('\n');
        const QString label = labelOf(line, format);
        labelled += label.isEmpty() ? blank : label;
        labelled += QLatin1Char(' ');
        labelled += part;
        ++line;
    }
    return labelled;
}

bool LogGutter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        place();
    return QWidget::eventFilter(watched, event);
}

void LogGutter::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateFormat();
}

void LogGutter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette &colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Button).darker(108));
    painter.setPen(colours.color(QPalette::Mid));
    painter.drawLine(width() - 1, 0, width() - 1, height());
    const QColor text = colours.color(QPalette::ButtonText);
    const QColor sent = SentTextColour(colours);
    const QChar sentMark = ChunkLabel::directionMark(Capture::Kind::Sent);
    const int mark = m_format.showsDirection() ? markWidth() : 0;
    // The same height as LogView::updateMetrics takes, so label i lies level with row i: at 16
    // pixels, label 3 starts at 48. Change both together.
    const int rowHeight = std::max(1, fontMetrics().lineSpacing());
    constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    for (qsizetype i = 0; i < m_labels.size(); ++i) {
        const QString &label = m_labels[i];
        if (label.isEmpty())
            continue;
        const int top = int(i) * rowHeight;
        if (mark > 0) {
            painter.setPen(label.front() == sentMark ? sent : text);
            painter.drawText(QRect(kPadding, top, mark, rowHeight), kFlags, label.left(1));
        }
        painter.setPen(text);
        painter.drawText(QRect(kPadding + mark, top, width() - 2 * kPadding - mark, rowHeight), kFlags,
                         mark > 0 ? label.mid(1) : label);
    }
}
