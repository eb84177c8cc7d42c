#include "CloseOnSignals.h"

#include "LingeringClose.h"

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

void CloseOnSignals::signalsArrived()
{
    unsigned char numbers[16];
    const ssize_t count = ::read(g_pipe[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < count; ++i) {
        if (!m_closeAsked && m_window && m_window->isVisible()) {
            m_closeAsked = true;
            m_window->close();
            continue;
        }
        LingeringClose::abortAll();
        std::_Exit(128 + numbers[i]);
    }
}
