#pragma once

#include "LogSaveJob.h"

#include <QObject>
#include <QSet>

#include <memory>

class LogJobProgress;
class QWidget;

// Copying a log view's selection to the clipboard. A small one is copied
// at once; a large one is made into text on a thread of its own (the
// text a "保存…" of the selection writes), with a progress dialog as a
// save's that can cancel it, and goes to the clipboard once whole: the
// window keeps answering meanwhile. Text past what a clipboard can
// sensibly hold is not made at all: a box says so and offers to save the
// selection instead. One copy at a time for each view.
class LogCopy final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogCopy)

public:
    explicit LogCopy(QWidget *view);
    // Cancels a copy still running, and waits for its thread.
    ~LogCopy() override;

    // Whether a selection spanning these many bytes of the capture is
    // copied at once rather than in the background.
    bool isQuick(qint64 bytes) const { return bytes <= m_quickBytes; }
    bool isCopying() const { return m_job != nullptr; }
    // Copies from.line to to.line of the document in the background, of
    // the sources in sourceFilter only when it is not empty, each line with
    // its label when label is not empty.
    void start(const LogDocument &document, const LogPosition &from, const LogPosition &to,
               const QSet<QString> &sourceFilter, const ChunkLabel &label);
    void cancel();

    // For tests: the largest span copied at once (1 MiB of the capture),
    // the most text the clipboard is given (64 MiB as UTF-8), faults of a
    // slow machine.
    void setLimits(qint64 quickBytes, qint64 clipboardBytes);
    void setFaults(const WriteFaults &faults) { m_faults = faults; }

signals:
    // The user chose to save a selection too large for the clipboard.
    void saveInstead();
    // A copy in the background has ended, and any box it showed is closed.
    void finished(bool copied);

private:
    void jobEnded();

    QWidget *m_view;
    std::unique_ptr<LogSaveJob> m_job;
    LogJobProgress *m_progress;
    WriteFaults m_faults;
    qint64 m_quickBytes;
    qint64 m_clipboardBytes;
};
