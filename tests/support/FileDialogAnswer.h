#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers every file dialog that opens while it lives, as a user does:
// into the folder of the path first, then its name typed into the name
// field, then accepted. selectFile() would not do: it leaves the name the
// dialog offered while its field has the focus, which depends on when the
// window manager activates the dialog. Without a path (or when the dialog
// cannot be brought to it within 20 s) the dialog is rejected. What the
// last dialog showed on opening is kept for the test to check.
class FileDialogAnswer final
{
public:
    explicit FileDialogAnswer(const QString &path = QString()) : m_path(path)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start(10);
    }

    // The file the next dialogs are answered with; empty: rejected.
    void setPath(const QString &path) { m_path = path; }
    // Called with each dialog as it opens, before it is answered.
    void setInspect(std::function<void(QFileDialog &)> inspect) { m_inspect = std::move(inspect); }

    int dialogs = 0;
    QString title;
    QStringList nameFilters;
    // The file the dialog offered before it was answered.
    QString offered;

private:
    void answer()
    {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        if (dialog != m_current) {
            m_current = dialog;
            m_deadline = QDeadlineTimer(20000);
            ++dialogs;
            title = dialog->windowTitle();
            nameFilters = dialog->nameFilters();
            offered = dialog->selectedFiles().value(0);
            if (m_inspect)
                m_inspect(*dialog);
        }
        if (m_path.isEmpty() || m_deadline.hasExpired()) {
            dialog->reject();
            return;
        }
        const QFileInfo chosen(m_path);
        if (dialog->directory().absolutePath() != chosen.absolutePath()) {
            dialog->setDirectory(chosen.absolutePath());
            return;
        }
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(chosen.fileName());
        if (dialog->selectedFiles().value(0) != chosen.absoluteFilePath())
            return;
        static_cast<QDialog *>(dialog)->accept();
    }

    QString m_path;
    std::function<void(QFileDialog &)> m_inspect;
    QTimer m_timer;
    QPointer<QFileDialog> m_current;
    QDeadlineTimer m_deadline;
};
