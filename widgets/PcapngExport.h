#pragma once

#include "PcapngExportJob.h"

#include <QObject>

#include <memory>

class LogJobProgress;
class QAction;
class QWidget;

// Exporting a log view's capture as a pcapng file: its context menu's
// "导出为 pcapng…" writes every chunk received and sent, of every
// source (also while the view shows only some), as the TCP or UDP packets
// that carried them, for Wireshark and its kin. The user picks the file in a
// dialog; the writing runs on a thread of its own, with a progress dialog
// that can cancel it; an export that is cancelled or fails leaves no file
// behind and says why in a box. One export at a time for each view.
class PcapngExport final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PcapngExport)

public:
    // view is a LogView, whose capture is exported.
    explicit PcapngExport(QWidget *view);
    // Cancels an export still running, and waits for its thread.
    ~PcapngExport() override;

    // "导出为 pcapng…", an action of the view named ExportPcapngAction.
    QAction *action() const { return m_action; }
    bool isExporting() const { return m_job != nullptr; }

    // Asks for the file in a dialog, then exports to it.
    void choosePath();
    // Exports the view's whole capture to path, without a dialog.
    void exportTo(const QString &path);
    void cancel();
    // For a log whose chunks carried no packets: the action stays disabled,
    // its tooltip saying why, and nothing is exported.
    void setUnavailable(const QString &why);

    // For tests: faults of the disk written to.
    void setFaults(const WriteFaults &faults) { m_faults = faults; }

signals:
    // An export has ended, and the box that tells of a failure is closed.
    void finished(bool exported);

private:
    void jobEnded();

    QWidget *m_view;
    QAction *m_action;
    std::unique_ptr<PcapngExportJob> m_job;
    LogJobProgress *m_progress;
    WriteFaults m_faults;
    bool m_unavailable = false;
};
