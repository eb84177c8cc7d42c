/*
 * Draws the received and sent rates of a history as two curves on one scale. Each second appended
 * to the history schedules a repaint, and paintEvent reads the history afresh, so the chart keeps
 * no samples itself. A click opens a second chart on the same history in a dialog, so the history
 * must outlive both.
 */
#include "RateChart.h"

#include "LogColours.h"
#include "RateHistory.h"

#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// "12.3 KB/s": a rate as the chart's scale gives it.
QString rateText(qint64 bytes)
{
    // Units are decimal: 999 gives "999 B/s" and 12345 gives "12.3 KB/s".
    if (bytes < 1000)
        return QStringLiteral("%1 B/s").arg(bytes);
    if (bytes < 1000 * 1000)
        return QStringLiteral("%1 KB/s").arg(double(bytes) / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(double(bytes) / 1e6, 0, 'f', 1);
}

} // namespace

RateChart::RateChart(RateHistory &history, QWidget *parent) : QWidget(parent), m_history(history)
{
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("最近 5 分钟的接收（绿）与发送（蓝）速率；单击放大"));
    connect(&history, &RateHistory::appended, this, qOverload<>(&QWidget::update));
}

void RateChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const std::deque<RateHistory::Second> &seconds = m_history.seconds();
    // Starting at 1 keeps the division by top valid when all rates are 0.
    qint64 top = 1;
    for (const RateHistory::Second &second : seconds)
        top = std::max({top, second.received, second.sent});
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    const double step = area.width() / (RateHistory::Seconds - 1);
    const auto curve = [&](qint64 RateHistory::Second::*value) {
        QPainterPath path;
        // A full history of 300 points has 299 gaps and spans the area; a shorter one still ends
        // at the right edge. With a step of 2, 100 seconds start 198 to the left of it.
        const double left = area.right() - step * double(seconds.size() - 1);
        for (size_t i = 0; i < seconds.size(); ++i) {
            // y grows downwards, so values rise from the bottom: 500 with a top of 2000 lies a
            // quarter of the way up.
            const QPointF point(left + step * double(i),
                                area.bottom() - area.height() * double(seconds[i].*value) / double(top));
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        return path;
    };
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 128, 0), 1.5));
    painter.drawPath(curve(&RateHistory::Second::received));
    painter.setPen(QPen(SentTextColour(palette()), 1.5));
    painter.drawPath(curve(&RateHistory::Second::sent));
    painter.setPen(palette().text().color());
    painter.drawText(area.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, rateText(top));
}

void RateChart::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the chart before letting go cancels the click.
    if (m_opensLarger && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openLarger();
}

void RateChart::openLarger()
{
    // Closing deletes the dialog, which makes this QPointer null, so the next click builds a new
    // one.
    if (!m_larger) {
        auto *dialog = new QDialog(window());
        dialog->setObjectName(QStringLiteral("RateChartDialog"));
        dialog->setWindowTitle(QStringLiteral("速率（最近 5 分钟）"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto *chart = new RateChart(m_history, dialog);
        chart->setObjectName(QStringLiteral("LargeRateChart"));
        chart->m_opensLarger = false;
        chart->setCursor(Qt::ArrowCursor);
        chart->setToolTip(QString());
        auto *layout = new QVBoxLayout(dialog);
        layout->addWidget(chart);
        dialog->resize(720, 360);
        m_larger = dialog;
    }
    m_larger->show();
    m_larger->raise();
}
