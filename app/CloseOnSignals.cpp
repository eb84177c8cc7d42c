#include "CloseOnSignals.h"

#include "CaptureFolder.h"
#include "LingeringClose.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

/* A signal handler may do next to nothing safely: it only writes the
   signal's number into a pipe that the event loop watches. */
int g_pipe[2] = {-1, -1};

void onSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kHandledSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

CloseOnSignals::CloseOnSignals(QWidget *window) : m_window(window)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(EndWithinMs);
    connect(&m_deadline, &QTimer::timeout, this, [this] { endAtOnce(m_signal); });
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &CloseOnSignals::signalsArrived);
    setHandler(onSignal);
}

CloseOnSignals::~CloseOnSignals()
{
    if (!m_notifier)
        return;
    setHandler(SIG_DFL);
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

int CloseOnSignals::exitStatus(int exitCode) const
{
    if (m_signal == 0)
        return exitCode;
    return LingeringClose::undeliveredCount() == m_undeliveredBefore ? 0 : 128 + m_signal;
}

void CloseOnSignals::signalsArrived()
{
    unsigned char numbers[16];
    const ssize_t count = ::read(g_pipe[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < count; ++i) {
        if (m_signal == 0) {
            m_signal = numbers[i];
            m_undeliveredBefore = LingeringClose::undeliveredCount();
        } else {
            endAtOnce(numbers[i]);
        }
        if (!m_window || !m_window->isVisible())
            endAtOnce(numbers[i]);
        // Set first: closing may itself open a box that waits for the user.
        m_deadline.start();
        closeEverything();
    }
}

void CloseOnSignals::closeEverything()
{
    m_window->close();
    /* A box or menu open over the window runs an event loop of its own,
       which would go on waiting for the user after the window has gone:
       the program would not end until someone closed it. */
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget == m_window || !widget->isVisible())
            continue;
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->reject();
        else
            widget->close();
    }
}

void CloseOnSignals::endAtOnce(int signal)
{
    LingeringClose::abortAll();
    // No destructor runs after _Exit: the captures, gigabytes perhaps, would
    // stay in the cache folder until the next start.
    CaptureFolder::removeAllNow();
    m_signal = signal;
    std::_Exit(exitStatus(0));
}
