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
