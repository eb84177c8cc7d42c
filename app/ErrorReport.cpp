/*
 * Words error messages and shows them in modal boxes, one at a time for socket events. The first
 * socket report opens its box and then works through the queue; those arriving meanwhile from the
 * box's own event loop only join the queue and return. The state is shared without a lock, so
 * these calls belong to one thread.
 */
#include "ErrorReport.h"

#include "ApplicationTitle.h"
#include "MessageBox.h"

#include <QHash>
#include <QScopeGuard>

#include <deque>

namespace {

// Socket event reports waiting for the open one to close: each text once,
// in the order of its first arrival, with how many times it came.
bool g_socketReportOpen = false;
// Both hold the same texts: a text enters and leaves them together, so a count of 0 means it is
// not queued yet.
std::deque<QString> g_waitingTexts;
QHash<QString, int> g_waitingCounts;

} // namespace

QString DefaultErrorReportText(const QString &message)
{
    // "Timeout" becomes "Timeout.", while "Timeout!" stays, as "!" sorts before ".".
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ShowDefaultErrorReport(const QString &message)
{
    ShowMessageBox(DefaultErrorReportText(message), ApplicationTitle.toString(), QMessageBox::Critical);
}

QString CollapsedErrorReportText(const QString &message, int count)
{
    const QString text = DefaultErrorReportText(message);
    if (count <= 1)
        return text;
    return text + QStringLiteral("\n（同样的错误共 %1 次）").arg(count);
}

void ShowSocketEventErrorReport(const QString &message)
{
    if (g_socketReportOpen) {
        int &count = g_waitingCounts[message];
        if (count++ == 0)
            g_waitingTexts.push_back(message);
        return;
    }
    g_socketReportOpen = true;
    // Also runs when showing a box throws; a flag left set would make every later report wait for
    // good.
    const auto closed = qScopeGuard([] { g_socketReportOpen = false; });
    ShowDefaultErrorReport(message);
    while (!g_waitingTexts.empty()) {
        const QString next = g_waitingTexts.front();
        g_waitingTexts.pop_front();
        // Taken out before the box opens, so the same text arriving while it is shown counts from
        // 1 again and gets another box.
        const int count = g_waitingCounts.take(next);
        ShowMessageBox(CollapsedErrorReportText(next, count), ApplicationTitle.toString(), QMessageBox::Critical);
    }
}
