#pragma once

#include "Exceptions.h"

#include <QString>

#include <exception>

// How a failure that escapes an event handler is shown to the user.
using FailureReport = void (*)(const QString &message);

// Runs one event handler so that no failure escaping it ever reaches Qt's
// event loop: every failure ends the handler and goes to report; an abort
// ends it silently.
template<typename Handler>
void GuardedBy(FailureReport report, Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        report(e.message());
    } catch (const std::exception &e) {
        report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report(QStringLiteral("Unknown failure"));
    }
}

// The report for failures that escape socket events. The socket layer opens
// no window of its own: the application installs the report that shows them.
// Until one is installed (or after nullptr), they are logged as warnings.
void InstallSocketEventReport(FailureReport report);
void ReportSocketEventFailure(const QString &message);

// Guards a handler of a socket event with the installed report.
template<typename Handler>
void GuardedSocketEvent(Handler &&handler) noexcept
{
    GuardedBy(ReportSocketEventFailure, std::forward<Handler>(handler));
}
