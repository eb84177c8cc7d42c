/*
 * Passes failure texts to one process-wide handler, which each installation replaces.
 */
#include "SocketFailure.h"

#include <QtDebug>

namespace {
std::function<void(const QString &)> g_socketFailureHandler;
}

void SetSocketFailureHandler(std::function<void(const QString &message)> handler)
{
    g_socketFailureHandler = std::move(handler);
}

void ReportSocketFailure(const QString &message)
{
    // Calling an empty std::function would throw, so it is tested first.
    if (g_socketFailureHandler)
        g_socketFailureHandler(message);
    else
        qWarning("%s", qUtf8Printable(message));
}
