/*
 * Passes socket errors on, either to a handler with a queued report or as an exception.
 */
#include "SocketErrorEvent.h"

#include "Exceptions.h"
#include "SocketFailure.h"

#include <QCoreApplication>

void RaiseSocketErrorEvent(const SocketError &error, const SocketErrorHandler &handler)
{
    int code = error.code;
    handler(error.event, code);
    if (code == 0)
        return;
    const QString text = SocketErrorMessage(code, error.api);
    // Runs later from the event loop, so the lambda owns its text; code is gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [text] { ReportSocketFailure(text); }, Qt::QueuedConnection);
}

void ThrowSocketFailure(const std::optional<SocketError> &failure)
{
    if (failure)
        throw ESocketError(failure->text);
}
