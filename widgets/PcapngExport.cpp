/*
 * Runs one export at a time from a menu action. The action asks for a path, exportTo starts a job
 * for it, and the progress dialog reads its counts from that job and can cancel it. The job's
 * callback queues jobEnded on this object, which destroys the job, enables the action again and
 * tells the outcome. A non-null m_job marks an export as running, a cancelled one included until
 * jobEnded has run.
 */
#include "PcapngExport.h"

#include "ExportFile.h"
#include "LogJobProgress.h"
#include "LogView.h"

#include <QAction>
#include <QFileInfo>
#include <QWidget>

namespace {

const QString &caption()
{
    static const QString text = QStringLiteral("导出为 pcapng");
    return text;
}

} // namespace

PcapngExport::PcapngExport(QWidget *view) : QObject(view), m_view(view)
{
    m_action = new QAction(QStringLiteral("导出为 pcapng…"), view);
    m_action->setObjectName(QStringLiteral("ExportPcapngAction"));
    connect(m_action, &QAction::triggered, this, &PcapngExport::choosePath);
    m_progress = new LogJobProgress(view, QStringLiteral("PcapngExportProgress"), caption());
    connect(m_progress, &LogJobProgress::canceled, this, &PcapngExport::cancel);
}

PcapngExport::~PcapngExport()
{
    // The job goes first, while the members and the QObject that its callback uses still exist.
    m_job.reset();
}

void PcapngExport::choosePath()
{
    if (m_unavailable)
        return;
    const QString path = AskExportPath(m_view, caption(), QStringLiteral("日志.pcapng"),
                                       QStringLiteral("pcapng (*.pcapng);;所有文件 (*)"), QStringLiteral("pcapng"));
    if (!path.isEmpty())
        exportTo(path);
}

void PcapngExport::exportTo(const QString &path)
{
    // A call during a running export is dropped, without a finished signal of its own.
    if (m_job || m_unavailable)
        return;
    PcapngExportRequest request;
    request.path = path;
    const auto *view = qobject_cast<const LogView *>(m_view);
    if (const Capture *capture = view ? view->capture() : nullptr)
        request = PcapngExportRequest::of(*capture, path);
    // The callback only queues jobEnded, so the job is not destroyed from inside its own callback.
    m_job = std::make_unique<PcapngExportJob>(std::move(request), m_faults, [this] {
        QMetaObject::invokeMethod(this, &PcapngExport::jobEnded, Qt::QueuedConnection);
    });
    m_action->setEnabled(false);
    const PcapngExportJob *job = m_job.get();
    m_progress->start(QStringLiteral("正在导出到“%1”…").arg(QFileInfo(m_job->path()).fileName()),
                      [job] { return std::make_pair(job->done(), job->total()); });
}

void PcapngExport::setUnavailable(const QString &why)
{
    m_unavailable = true;
    m_action->setEnabled(false);
    m_action->setToolTip(why);
}

void PcapngExport::cancel()
{
    if (m_job)
        m_job->cancel();
}

void PcapngExport::jobEnded()
{
    if (!m_job || m_job->outcome() == PcapngExportJob::Outcome::Running)
        return;
    // Copied out first, since the reset below destroys the job they come from.
    const PcapngExportJob::Outcome outcome = m_job->outcome();
    const int code = m_job->errorCode();
    const QString path = m_job->path();
    m_job.reset();
    m_progress->stop();
    m_action->setEnabled(true);
    emit finished(TellExportOutcome(outcome, code, path, caption()));
}
