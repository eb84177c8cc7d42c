/*
 * Turns a failure's message into a critical box, with DefaultErrorReportText() settling how the
 * message ends.
 */
#include "ErrorReport.h"

#include "ApplicationTitle.h"
#include "MessageBox.h"

QString DefaultErrorReportText(const QString &message)
{
    // "Disk full" gains a period, while "Disk full!" stays as it is because "!" sorts before ".".
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ShowDefaultErrorReport(const QString &message)
{
    ShowMessageBox(DefaultErrorReportText(message), ApplicationTitle.toString(), QMessageBox::Critical);
}
