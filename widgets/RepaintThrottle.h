#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// Lets a widget whose content changes at every received chunk repaint at
// most once an interval. The content itself changes at once; only the
// painting is coalesced: the first change of a quiet spell shows at once,
// later ones together at the end of the interval.
class RepaintThrottle final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RepaintThrottle)

public:
    explicit RepaintThrottle(QWidget *widget, int intervalMs = 33);

    // Call right before changing the widget's content.
    void aboutToChange();

private:
    void intervalEnded();

    QPointer<QWidget> m_widget;
    QTimer m_interval;
    bool m_held = false;
};
