/*
 * Shows message boxes modal to the whole application and blocks in exec() until they close; a
 * single offer is handled as a choice list with one entry, so index 0 means accepted.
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
    return ChooseMessageBox(text, caption, icon, {acceptText}) == 0;
}

int ChooseMessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon, const QStringList &choices)
{
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, QApplication::activeWindow());
    QList<QPushButton *> buttons;
    for (const QString &choice : choices)
        buttons.append(box.addButton(choice, QMessageBox::AcceptRole));
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    if (!buttons.isEmpty())
        box.setDefaultButton(buttons.constFirst());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // The 取消 button is not in buttons, so indexOf gives -1 for it; with choices {A, B}, clicking B
    // gives 1.
    return int(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
}
