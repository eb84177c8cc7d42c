#pragma once

#include "LogSaveJob.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class LogJobProgress;
class PcapngExport;
class QAction;
class QWidget;

// Saving a log view to a file: its context menu's "保存…" (the lines as
// shown, with their labels while the gutter shows them) and "保存原始数据…"
// (the received bytes as they came), of the selection or of the whole
// log: with a selection (a match of a find, say) the user is asked which,
// and a save that would write nothing says so instead of asking for a
// file. The user picks the file in a dialog; the writing runs
// on a thread of its own, with a progress dialog that can cancel it; a
// save that is cancelled or fails leaves no file behind and says why in
// a box. One save at a time for each view. After the saves, the menu's
// "导出为 pcapng…" (PcapngExport) writes the capture as TCP or UDP packets.
class LogSave final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogSave)

public:
    // What a save takes of the view.
    enum class Extent {
        Selection,
        Whole
    };
    // What the view tells a save before it asks for a file: whether there
    // is a selection, and whether a save of the content, of the selection
    // or the whole, would surely write nothing (false when it cannot tell
    // at once: the save then finds out, and makes no file).
    struct Subject
    {
        std::function<bool()> hasSelection;
        std::function<bool(LogSaveRequest::Content, Extent)> writesNothing;
    };

    explicit LogSave(QWidget *view);
    // Cancels a save still running, and waits for its thread.
    ~LogSave() override;

    // "保存…", "保存原始数据…" and "导出为 pcapng…", actions of the view.
    QList<QAction *> actions() const;
    bool isSaving() const { return m_job != nullptr; }
    PcapngExport *pcapngExport() const { return m_pcapngExport; }

    // Writes from.line to to.line of the document (Shown), or the received
    // bytes between the two positions (Raw), to path. The chunks of the
    // sources in sourceFilter only, when it is not empty; each line with
    // its label, when label is not empty.
    void start(const QString &path, LogSaveRequest::Content content, const LogDocument &document,
               const LogPosition &from, const LogPosition &to, const QSet<QString> &sourceFilter,
               const ChunkLabel &label);
    // Writes the whole document.
    void start(const QString &path, LogSaveRequest::Content content, const LogDocument &document,
               const QSet<QString> &sourceFilter, const ChunkLabel &label);
    void cancel();
    void setSubject(Subject subject) { m_subject = std::move(subject); }
    // With a selection, asks whether to save it or the whole log; then,
    // unless that would write nothing, asks for the file in a dialog and
    // emits pathChosen.
    void choosePath(LogSaveRequest::Content content);
    // The same of a given extent, without asking which.
    void choosePath(LogSaveRequest::Content content, Extent extent);

    // For tests: faults of the disk written to.
    void setFaults(const WriteFaults &faults) { m_faults = faults; }

signals:
    // The user picked a file in the dialog: the view answers with start().
    void pathChosen(const QString &path, LogSaveRequest::Content content, LogSave::Extent extent);
    // A save has ended, and the box that tells of a failure is closed.
    void finished(bool saved);

private:
    void begin(LogSaveRequest request);
    static void tellNothingToSave(LogSaveRequest::Content content, Extent extent);
    void jobEnded();

    QWidget *m_view;
    QAction *m_saveAction;
    QAction *m_saveRawAction;
    std::unique_ptr<LogSaveJob> m_job;
    LogJobProgress *m_progress;
    WriteFaults m_faults;
    PcapngExport *m_pcapngExport;
    Subject m_subject;
};
