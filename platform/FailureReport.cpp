/*
 * Hands failures of socket events to one replaceable, process-wide function.
 */
#include "FailureReport.h"

#include <QtDebug>

namespace {
FailureReport g_socketEventReport = nullptr;
}

void InstallSocketEventReport(FailureReport report)
{
    g_socketEventReport = report;
}

void ReportSocketEventFailure(const QString &message)
{
    // The "%s" keeps a percent sign in the message from being read as a format.
    if (g_socketEventReport)
        g_socketEventReport(message);
    else
        qWarning("%s", qUtf8Printable(message));
}
