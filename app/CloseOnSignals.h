#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP close the window as its close button does, so
// that what is queued for peers still goes out before the program ends,
// and close any box or menu open over it, whose loop would otherwise keep
// the program running. A further signal, one that comes once the window
// has closed, or a program still running a few seconds after the first
// signal, ends at once; connections still holding bytes for their peers
// are reset so that the peers can tell. One instance at a time.
class CloseOnSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CloseOnSignals)

public:
    // How long the program may take to end after the first signal.
    static constexpr int EndWithinMs = 5000;

    explicit CloseOnSignals(QWidget *window);
    ~CloseOnSignals() override;

    // The program's exit status: after a signal, 0 when every byte queued
    // for a peer since then was delivered, or 128 plus the signal's number
    // when a peer had to be reset; otherwise exitCode.
    int exitStatus(int exitCode) const;

private:
    void signalsArrived();
    void closeEverything();
    [[noreturn]] void endAtOnce(int signal);

    QPointer<QWidget> m_window;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_deadline;
    // The first signal, and what had been lost before it came.
    int m_signal = 0;
    quint64 m_undeliveredBefore = 0;
};
