#pragma once

#include "RepeatSchedule.h"
#include "ui_RepeatTool.h"

#include <QElapsedTimer>
#include <QWidget>

#include <optional>

class QTimer;
class SendToolsPanel;

// Sends the page's HEX field every so many milliseconds, so many times or
// until stopped; it stops by itself when nobody is left to send to.
class RepeatTool final : public QWidget, private Ui::RepeatTool
{
    Q_OBJECT
    Q_DISABLE_COPY(RepeatTool)

public:
    static constexpr int LongestPeriodMs = 24 * 60 * 60 * 1000;

    explicit RepeatTool(SendToolsPanel &panel);

    bool running() const { return m_schedule.has_value(); }
    // The sends of the last repeat that went out.
    qint64 sendsMade() const { return m_sent; }
    // The button's click: starts, or stops a repeat going.
    void BtnRepeatClick();
    void stop(const QString &reason);

private:
    void sendDue();
    // One send of run went out, or did not.
    void sendSettled(quint64 run, bool sent);
    void showSent();
    void showPeriodHint();

    SendToolsPanel *m_panel;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    std::optional<RepeatSchedule> m_schedule;
    quint64 m_run = 0; // one more at every start
    qint64 m_made = 0; // sends handed to the page
    qint64 m_sent = 0; // of those, the ones that went out
    qint64 m_failed = 0; // and those that did not
    qint64 m_limit = 0; // 0: until stopped
};
