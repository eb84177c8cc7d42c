#pragma once

#include "Exceptions.h"

#include <QString>

#include <exception>

// The application's default error report: a modal critical box with the
// failure's message (a "." added when its last character sorts after "."),
// captioned with the application title.
void ShowDefaultErrorReport(const QString &message);

// The message as the default error report shows it.
QString DefaultErrorReportText(const QString &message);

// Runs one event handler so that no failure escaping it ever reaches Qt's
// event loop: every failure ends the handler and is shown by the report.
template<typename Handler>
void Guarded(Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        ShowDefaultErrorReport(e.message());
    } catch (const std::exception &e) {
        ShowDefaultErrorReport(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowDefaultErrorReport(QStringLiteral("Unknown failure"));
    }
}
