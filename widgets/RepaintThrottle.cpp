/*
 * Switches a widget's updates off while a single-shot timer runs, and on again when it ends.
 */
#include "RepaintThrottle.h"

RepaintThrottle::RepaintThrottle(QWidget *widget, int intervalMs) : QObject(widget), m_widget(widget)
{
    m_interval.setSingleShot(true);
    m_interval.setInterval(intervalMs);
    connect(&m_interval, &QTimer::timeout, this, &RepaintThrottle::intervalEnded);
}

void RepaintThrottle::aboutToChange()
{
    if (!m_interval.isActive()) {
        m_interval.start();
        return;
    }
    if (!m_held) {
        m_held = true;
        m_widget->setUpdatesEnabled(false);
    }
}

void RepaintThrottle::intervalEnded()
{
    if (!m_held)
        return;
    m_held = false;
    // Enabling updates repaints the widget with everything changed meanwhile.
    m_widget->setUpdatesEnabled(true);
    // A held repaint starts an interval too: at 33 ms, a change 10 ms later waits another 23.
    m_interval.start();
}
