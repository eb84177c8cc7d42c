/*
 * Runs each box on the stack, parented to the active window, and returns only once it has closed.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QPushButton>

void ShowMessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool AskMessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon, const QString &acceptText)
{
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton *accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // Escape or closing the window counts as the reject button, the only one with that role, so
    // both give false.
    return box.clickedButton() == accept;
}
