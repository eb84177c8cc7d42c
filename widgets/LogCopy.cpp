#include "LogCopy.h"

#include "LogJobProgress.h"
#include "LogSave.h"
#include "MessageBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// Made at once, a copy of this much takes a few milliseconds.
constexpr qint64 kQuickBytes = 1024 * 1024;
// Past this, pasting stalls most programs.
constexpr qint64 kClipboardBytes = 64 * 1024 * 1024;

// Rounds down to whole units: 64 * 1024 * 1024 bytes read "64 MB", one and a half times 1024 *
// 1024 read "1 MB".
QString sizeText(qint64 bytes)
{
    constexpr qint64 kMiB = 1024 * 1024;
    if (bytes >= kMiB)
        return QStringLiteral("%1 MB").arg(bytes / kMiB);
    return QStringLiteral("%1 KB").arg(bytes / 1024);
}

const QString &caption()
{
    static const QString text = QStringLiteral("复制");
    return text;
}

} // namespace

LogCopy::LogCopy(QWidget *view)
    : QObject(view), m_view(view), m_progress(new LogJobProgress(view, QStringLiteral("LogCopyProgress"), caption())),
      m_quickBytes(kQuickBytes), m_clipboardBytes(kClipboardBytes)
{
    connect(m_progress, &LogJobProgress::canceled, this, &LogCopy::cancel);
}

LogCopy::~LogCopy()
{
    // Ended before the other members go, since the job's callback uses this object.
    m_job.reset();
}

void LogCopy::setLimits(qint64 quickBytes, qint64 clipboardBytes)
{
    m_quickBytes = quickBytes;
    m_clipboardBytes = clipboardBytes;
}

void LogCopy::start(const LogDocument &document, const LogPosition &from, const LogPosition &to,
                    const QSet<QString> &sourceFilter, const ChunkLabel &label)
{
    if (m_job)
        return;
    LogSaveRequest request = LogSaveRequest::of(document, from, to, sourceFilter);
    request.content = LogSaveRequest::Content::Shown;
    request.textLimit = m_clipboardBytes;
    request.label = label;
    m_job = std::make_unique<LogSaveJob>(std::move(request), m_faults, [this] {
        // Queued, so that jobEnded runs in this object's thread and only after the callback has
        // returned, as it destroys the job that made the call.
        QMetaObject::invokeMethod(this, &LogCopy::jobEnded, Qt::QueuedConnection);
    });
    const LogSaveJob *job = m_job.get();
    m_progress->start(QStringLiteral("正在复制所选内容…"), [job] { return std::make_pair(job->done(), job->total()); });
}

void LogCopy::cancel()
{
    if (m_job)
        m_job->cancel();
}

void LogCopy::jobEnded()
{
    if (!m_job || m_job->outcome() == LogSaveJob::Outcome::Running)
        return;
    const LogSaveJob::Outcome outcome = m_job->outcome();
    if (outcome == LogSaveJob::Outcome::Saved) {
        /* The text goes to the clipboard as the UTF-8 it was made as: held
           once, never as UTF-16 besides, and handed to a program that
           pastes it as it is. */
        auto *text = new QMimeData;
        text->setData(QStringLiteral("text/plain"), m_job->takeText());
        QGuiApplication::clipboard()->setMimeData(text);
    }
    m_job.reset();
    m_progress->stop();

    switch (outcome) {
    case LogSaveJob::Outcome::Running:
    case LogSaveJob::Outcome::Saved:
    case LogSaveJob::Outcome::Cancelled:
    case LogSaveJob::Outcome::Empty: // of a file only
        break;
    case LogSaveJob::Outcome::TooLarge:
        if (AskMessageBox(QStringLiteral("所选内容超过 %1，剪贴板放不下，没有复制。\n要把它保存到文件吗？")
                              .arg(sizeText(m_clipboardBytes)),
                          caption(), QMessageBox::Information, QStringLiteral("保存…")))
            emit saveInstead();
        break;
    case LogSaveJob::Outcome::OpenFailed:
    case LogSaveJob::Outcome::WriteFailed:
    case LogSaveJob::Outcome::ReadFailed:
        ShowMessageBox(QStringLiteral("读取日志时出错，没有复制。"), caption(), QMessageBox::Warning);
        break;
    }
    emit finished(outcome == LogSaveJob::Outcome::Saved);
}
