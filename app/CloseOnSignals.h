#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP close the window as its close button does, so
// that what is queued for peers still goes out before the program ends. A
// further signal, or one that comes once the window has closed, ends the
// program at once; connections still holding bytes for their peers are
// reset so that the peers can tell. One instance at a time.
class CloseOnSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CloseOnSignals)

public:
    explicit CloseOnSignals(QWidget *window);
    ~CloseOnSignals() override;

private:
    void signalsArrived();

    QPointer<QWidget> m_window;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_closeAsked = false;
};
