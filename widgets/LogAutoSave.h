#pragma once

#include "ChunkLabel.h"
#include "LogSaveRequest.h"
#include "WriteFaults.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class LogDocument;
class LogSaveJob;
class QAction;
class QWidget;
class RotatingFile;

// A log view's "自动保存…": once a file is chosen, every line the view
// takes in from then on (as shown, with the labels the gutter shows) or
// every byte received (raw, as "保存原始数据…" writes them) is appended to
// it, and the file is moved aside for a new one at a size, so many kept
// (RotatingFile). The writing runs on a thread of its own, one batch at a
// time: what comes while a batch is written goes into the next, so a slow
// disk makes batches larger, never the window slower. The same action
// stops it; a write that fails, or a file whose folder has gone, stops it
// and says why (stopped()).
class LogAutoSave final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogAutoSave)

public:
    struct Settings
    {
        QString path;
        LogSaveRequest::Content content = LogSaveRequest::Content::Shown;
        qint64 fileSize = 100LL * 1024 * 1024;
        int files = 10;
    };
    // What the view shows now: the labels of its lines and its source filter.
    struct Subject
    {
        std::function<ChunkLabel()> label;
        std::function<QSet<QString>()> sourceFilter;
    };

    LogAutoSave(QWidget *view, const LogDocument &document, Subject subject);
    // Waits for a batch being written.
    ~LogAutoSave() override;

    QAction *action() const { return m_action; }
    bool isOn() const { return m_file != nullptr && m_on; }
    const Settings &settings() const { return m_settings; }

    void start(const Settings &settings);
    void stop();
    // The view has taken in more of its capture.
    void documentGrew();
    // The view has forgotten its lines, and takes its capture in again:
    // what was there is not saved again.
    void documentReset();
    // Whether everything the view has taken in is written: no batch is
    // being written, and none waits.
    bool isIdle() const;

    // For tests: faults of the disk written to.
    void setFaults(const WriteFaults &faults) { m_faults = faults; }

signals:
    // Auto-save has stopped by itself, and why.
    void stopped(const QString &reason);

private:
    void toggled(bool on);
    void startBatch();
    void batchEnded();
    void fail(const QString &reason);

    QWidget *m_view;
    const LogDocument &m_document;
    Subject m_subject;
    QAction *m_action;
    Settings m_settings;
    WriteFaults m_faults;
    std::unique_ptr<RotatingFile> m_file;
    std::unique_ptr<LogSaveJob> m_job;
    bool m_on = false;
    bool m_pending = false;
    // Shown: lines are saved from m_savedLine on, once the document has
    // taken in m_waitRecords records (-1: from the lines there are then).
    qint64 m_savedLine = -1;
    qint64 m_waitRecords = 0;
    // Raw: records are saved from this one on.
    qint64 m_savedRecord = 0;
};
