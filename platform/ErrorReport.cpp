#include "ErrorReport.h"

#include "MessageBox.h"

#include <QGuiApplication>

QString DefaultErrorReportText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ShowDefaultErrorReport(const QString &message)
{
    ShowMessageBox(DefaultErrorReportText(message), QGuiApplication::applicationDisplayName(),
                   QMessageBox::Critical);
}
