#pragma once

#include "FailureReport.h"

#include <QString>

// The application's default error report: a modal critical box with the
// failure's message (a "." added when its last character sorts after "."),
// captioned with the application title.
void ShowDefaultErrorReport(const QString &message);

// The message as the default error report shows it.
QString DefaultErrorReportText(const QString &message);

// The default error report for failures of socket events. A box's own loop
// goes on delivering socket events, so a flood of failing peers would open
// a box inside a box for each one, without limit. Instead, a report raised
// while another such report is on the screen waits, and opens after it has
// closed; waiting reports of the same text open as one box that says how
// many there were. At most one of these boxes is open at a time.
void ShowSocketEventErrorReport(const QString &message);

// The text of one box standing for count reports of the same message.
QString CollapsedErrorReportText(const QString &message, int count);

// Runs one event handler so that no failure escaping it ever reaches Qt's
// event loop: every failure ends the handler and is shown by the report.
template<typename Handler>
void Guarded(Handler &&handler) noexcept
{
    GuardedBy(ShowDefaultErrorReport, std::forward<Handler>(handler));
}
