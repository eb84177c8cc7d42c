/*
 * Polls for an active modal message box, records what it shows in boxes and then dismisses it.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

// Closes, with OK, every modal message box that opens while it lives, and
// remembers what each one showed.
class MessageBoxCatcher final
{
public:
    struct Box
    {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        int buttons;
        QString okText;
    };

    MessageBoxCatcher()
    {
        // A timer can do this while the box blocks its caller, because a modal box runs an event
        // loop of its own.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            // Recorded before the click, since closing the box may destroy it.
            boxes.append({box->text(), box->windowTitle(), box->icon(),
                          static_cast<int>(box->buttons().size()), ok ? ok->text() : QString()});
            // A box without an OK button is rejected instead, so that it cannot block the test.
            if (ok)
                ok->click();
            else
                box->reject();
        });
        m_timer.start(5);
    }

    QList<Box> boxes;

private:
    QTimer m_timer;
};
