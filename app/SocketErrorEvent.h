#pragma once

#include "ErrorEvent.h"
#include "SocketError.h"

#include <functional>
#include <optional>

// How the window's socket error handlers take an error: its kind, and its
// code, which the handler may set to 0 to say it has dealt with it.
using SocketErrorHandler = std::function<void(TErrorEvent ErrorEvent, int &ErrorCode)>;

// Raises a socket component's error event through such a handler. A code
// the handler leaves non-zero is reported by the default error report for
// socket events ("Windows socket error: ... on API '...'", with the code
// left), once the event is over: after the disconnect event that follows a
// failed connection.
void RaiseSocketErrorEvent(const SocketError &error, const SocketErrorHandler &handler);

// For a call the window made (listening, starting an attempt): a failure
// becomes ESocketError with its text, which the window's guard shows.
void ThrowSocketFailure(const std::optional<SocketError> &failure);
