#include "LogAutoSave.h"

#include "FileFailureReason.h"
#include "LogAutoSaveDialog.h"
#include "LogDocument.h"
#include "LogSaveJob.h"
#include "RotatingFile.h"

#include <QAction>
#include <QDir>
#include <QStandardPaths>
#include <QWidget>

LogAutoSave::LogAutoSave(QWidget *view, const LogDocument &document, Subject subject)
    : QObject(view), m_view(view), m_document(document), m_subject(std::move(subject))
{
    m_action = new QAction(QStringLiteral("自动保存…"), view);
    m_action->setObjectName(QStringLiteral("AutoSaveAction"));
    m_action->setCheckable(true);
    connect(m_action, &QAction::triggered, this, &LogAutoSave::toggled);
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    m_settings.path = folder.filePath(QStringLiteral("日志.txt"));
}

LogAutoSave::~LogAutoSave()
{
    m_job.reset();
}

void LogAutoSave::toggled(bool on)
{
    if (!on) {
        stop();
        return;
    }
    // Checked only once it has started.
    m_action->setChecked(false);
    LogAutoSaveDialog dialog(m_settings, m_view);
    if (dialog.exec() == QDialog::Accepted)
        start(dialog.settings());
}

void LogAutoSave::start(const Settings &settings)
{
    stop();
    // A batch of the last run may still be ending, in the file it had.
    m_job.reset();
    m_settings = settings;
    m_file = std::make_unique<RotatingFile>(settings.path, settings.fileSize, settings.files);
    m_on = true;
    m_action->setChecked(true);
    documentReset();
    const Capture *capture = m_document.capture();
    m_savedRecord = capture ? capture->recordCount() : 0;
    documentGrew();
}

void LogAutoSave::stop()
{
    m_on = false;
    m_pending = false;
    m_action->setChecked(false);
    if (m_job)
        m_job->cancel();
    else
        m_file.reset();
}

bool LogAutoSave::isIdle() const
{
    if (m_job)
        return false;
    if (!m_on)
        return true;
    const Capture *capture = m_document.capture();
    if (!capture)
        return true;
    if (m_settings.content == LogSaveRequest::Content::Raw)
        return m_savedRecord >= capture->recordCount();
    return !m_document.hasNewRecords() && m_savedLine == m_document.lineCount();
}

void LogAutoSave::documentReset()
{
    if (!m_on)
        return;
    const Capture *capture = m_document.capture();
    const qint64 records = capture ? capture->recordCount() : 0;
    m_savedLine = -1;
    m_waitRecords = records;
    // Cleared: its records are numbered from 0 again.
    if (records < m_savedRecord)
        m_savedRecord = 0;
}

void LogAutoSave::documentGrew()
{
    if (!m_on)
        return;
    if (m_job) {
        m_pending = true;
        return;
    }
    startBatch();
}

void LogAutoSave::startBatch()
{
    m_pending = false;
    Capture *capture = m_document.capture();
    if (!capture)
        return;
    LogSaveRequest request;
    if (m_settings.content == LogSaveRequest::Content::Raw) {
        const qint64 records = capture->recordCount();
        if (m_savedRecord >= records)
            return;
        request.capture = capture->snapshot();
        request.sources = capture->sourceIdsOf(m_subject.sourceFilter());
        request.firstRecord = m_savedRecord;
        request.lastRecord = records - 1;
        request.toOffset = request.capture.size();
        m_savedRecord = records;
    } else {
        if (m_document.recordsTakenIn() < m_waitRecords)
            return;
        if (m_savedLine < 0)
            m_savedLine = m_document.lineCount();
        // The last line may still grow while records are left to take in.
        const qint64 end = m_document.lineCount() - (m_document.hasNewRecords() ? 1 : 0);
        if (end <= m_savedLine)
            return;
        request = LogSaveRequest::of(m_document, {m_savedLine, 0}, {end - 1, m_document.columnCount(end - 1)},
                                     m_subject.sourceFilter());
        request.label = m_subject.label();
        m_savedLine = end;
    }
    request.content = m_settings.content;
    m_job = std::make_unique<LogSaveJob>(std::move(request), *m_file, m_faults, [this] {
        QMetaObject::invokeMethod(this, &LogAutoSave::batchEnded, Qt::QueuedConnection);
    });
}

void LogAutoSave::batchEnded()
{
    if (!m_job)
        return;
    const LogSaveOutcome outcome = m_job->outcome();
    const int code = m_job->errorCode();
    m_job.reset();
    if (!m_on) {
        m_file.reset();
        return;
    }
    switch (outcome) {
    case LogSaveOutcome::OpenFailed:
    case LogSaveOutcome::WriteFailed:
        fail(FileFailureReason(code));
        return;
    case LogSaveOutcome::ReadFailed:
        fail(QStringLiteral("无法读取日志"));
        return;
    default:
        break;
    }
    if (m_pending)
        startBatch();
}

void LogAutoSave::fail(const QString &reason)
{
    const QString file = QDir::toNativeSeparators(m_settings.path);
    stop();
    emit stopped(QStringLiteral("自动保存已停止：%1（%2）").arg(reason, file));
}
