#pragma once

#include <QPointer>
#include <QWidget>

class RateHistory;

// A chart of a page's rates over the last five minutes: bytes received a
// second in green, sent in blue, the newest second at the right, scaled to
// the largest in sight, which the top left corner gives. A click opens the
// same chart larger in a window of its own.
class RateChart final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RateChart)

public:
    RateChart(RateHistory &history, QWidget *parent);
    QSize sizeHint() const override { return {300, 80}; }
    // Opens the larger chart, or raises it.
    void openLarger();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    RateHistory &m_history;
    QPointer<QWidget> m_larger;
    bool m_opensLarger = true;
};
