#pragma once

#include "FailureReport.h"

#include <QString>

#include <functional>

// Where failures that escape socket events go, and those the socket layer
// meets outside any connection's events (a connection check that fails, the
// listening socket's own error). The socket layer opens no window of its
// own: the application installs the handler that shows them.
// Until one is installed (or after an empty one), they are logged as warnings.
void SetSocketFailureHandler(std::function<void(const QString &message)> handler);
void ReportSocketFailure(const QString &message);

// Guards a handler of a socket event with the installed handler.
template<typename Handler>
void GuardedSocketEvent(Handler &&handler) noexcept
{
    GuardedBy(ReportSocketFailure, std::forward<Handler>(handler));
}
