#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

// Closes, with OK, every modal message box that opens while it lives, and
// remembers what each one showed when it first appeared. While release is
// set and says no, the box is left open.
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
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            if (!m_seen.contains(box)) {
                m_seen.append(box);
                boxes.append({box->text(), box->windowTitle(), box->icon(), static_cast<int>(box->buttons().size()),
                              ok ? ok->text() : QString()});
            }
            if (release && !release())
                return;
            if (ok)
                ok->click();
            else
                box->reject();
        });
        m_timer.start(5);
    }

    QStringList texts() const
    {
        QStringList all;
        for (const Box &box : boxes)
            all.append(box.text);
        return all;
    }

    QList<Box> boxes;
    std::function<bool()> release;

private:
    QTimer m_timer;
    QList<QPointer<QMessageBox>> m_seen;
};
