#pragma once

#include <QMessageBox>
#include <QString>

// The application's message box: modal, one OK button. Its own event loop
// keeps dispatching events (sockets included) until it is closed.
void ShowMessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon);
