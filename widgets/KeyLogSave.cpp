#include "KeyLogSave.h"

#include "Capture.h"
#include "ExportFile.h"
#include "LogJobProgress.h"

#include <QAction>
#include <QFileInfo>
#include <QWidget>

namespace {

const QString &caption()
{
    static const QString text = QStringLiteral("导出密钥日志");
    return text;
}

} // namespace

KeyLogSave::KeyLogSave(QWidget *view) : QObject(view), m_view(view)
{
    m_action = new QAction(QStringLiteral("导出密钥日志…"), view);
    m_action->setObjectName(QStringLiteral("ExportKeyLogAction"));
    m_action->setEnabled(false);
    connect(m_action, &QAction::triggered, this, &KeyLogSave::choosePath);
    m_progress = new LogJobProgress(view, QStringLiteral("KeyLogSaveProgress"), caption());
    connect(m_progress, &LogJobProgress::canceled, this, &KeyLogSave::cancel);
}

KeyLogSave::~KeyLogSave()
{
    m_job.reset();
}

void KeyLogSave::setCapture(Capture *capture)
{
    disconnect(m_appended);
    disconnect(m_cleared);
    m_capture = capture;
    if (capture) {
        m_appended = connect(capture, &Capture::appended, this, &KeyLogSave::updateAction);
        m_cleared = connect(capture, &Capture::cleared, this, &KeyLogSave::updateAction);
    }
    updateAction();
}

void KeyLogSave::updateAction()
{
    m_action->setEnabled(!m_job && m_capture && m_capture->keyLogLineCount() > 0);
}

void KeyLogSave::choosePath()
{
    const QString path =
        AskExportPath(m_view, caption(), QStringLiteral("密钥日志.txt"),
                      QStringLiteral("密钥日志 (*.txt *.log *.keys);;所有文件 (*)"), QStringLiteral("txt"));
    if (!path.isEmpty())
        saveTo(path);
}

void KeyLogSave::saveTo(const QString &path)
{
    if (m_job || !m_capture)
        return;
    m_job = std::make_unique<KeyLogSaveJob>(path, m_capture->snapshot(), m_faults, [this] {
        QMetaObject::invokeMethod(this, &KeyLogSave::jobEnded, Qt::QueuedConnection);
    });
    m_action->setEnabled(false);
    const KeyLogSaveJob *job = m_job.get();
    m_progress->start(QStringLiteral("正在导出到“%1”…").arg(QFileInfo(m_job->path()).fileName()),
                      [job] { return std::make_pair(job->done(), job->total()); });
}

void KeyLogSave::cancel()
{
    if (m_job)
        m_job->cancel();
}

void KeyLogSave::jobEnded()
{
    if (!m_job || m_job->outcome() == KeyLogSaveJob::Outcome::Running)
        return;
    const KeyLogSaveJob::Outcome outcome = m_job->outcome();
    const int code = m_job->errorCode();
    const QString path = m_job->path();
    m_job.reset();
    m_progress->stop();
    updateAction();
    emit finished(TellExportOutcome(outcome, code, path, caption()));
}
