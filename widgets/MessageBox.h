#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

// The application's message box: modal, one OK button. Its own event loop
// keeps dispatching events (sockets included) until it is closed.
void ShowMessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon);

// The application's box that offers one thing to do, with a button of its
// own (acceptText) and "取消": whether the user took it.
bool AskMessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon, const QString &acceptText);

// The application's box that offers a choice, a button for each of
// choices (the first the default) and "取消": the index of the choice
// taken, or -1.
int ChooseMessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon, const QStringList &choices);
