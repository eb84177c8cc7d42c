#pragma once

#include "KeyLogSaveJob.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <memory>

class Capture;
class LogJobProgress;
class QAction;
class QWidget;

// Saving the key log of a log view's capture: its context menu's
// "导出密钥日志…" writes the secrets of the capture's encrypted
// connections alone (SSLKEYLOGFILE's lines), for a reader that decrypts a
// capture made elsewhere; enabled while the capture holds any. The user
// picks the file in a dialog; the writing runs on a thread of its own; a
// save that fails leaves no file behind and says why in a box.
class KeyLogSave final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(KeyLogSave)

public:
    explicit KeyLogSave(QWidget *view);
    // Cancels a save still running, and waits for its thread.
    ~KeyLogSave() override;

    // "导出密钥日志…", an action of the view named ExportKeyLogAction.
    QAction *action() const { return m_action; }
    // The capture whose key log is saved; followed to enable the action.
    void setCapture(Capture *capture);

    // Asks for the file in a dialog, then saves to it.
    void choosePath();
    // Saves the capture's key log to path, without a dialog.
    void saveTo(const QString &path);
    void cancel();

    // For tests: faults of the disk written to.
    void setFaults(const WriteFaults &faults) { m_faults = faults; }

signals:
    // A save has ended, and the box that tells of a failure is closed.
    void finished(bool saved);

private:
    void updateAction();
    void jobEnded();

    QWidget *m_view;
    QAction *m_action;
    QPointer<Capture> m_capture;
    QMetaObject::Connection m_appended;
    QMetaObject::Connection m_cleared;
    std::unique_ptr<KeyLogSaveJob> m_job;
    LogJobProgress *m_progress;
    WriteFaults m_faults;
};
