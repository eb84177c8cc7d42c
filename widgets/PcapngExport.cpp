#include "PcapngExport.h"

#include "ChineseFileColumns.h"
#include "FileFailureReason.h"
#include "LogJobProgress.h"
#include "LogView.h"
#include "MessageBox.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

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
    m_job.reset();
}

void PcapngExport::choosePath()
{
    if (m_unavailable)
        return;
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QFileDialog dialog(m_view, caption(), folder.filePath(QStringLiteral("日志.pcapng")),
                       QStringLiteral("pcapng (*.pcapng);;所有文件 (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pcapng"));
    // Qt's own dialog, in Chinese like the rest of the program, as the saves'.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new ChineseFileColumns(&dialog));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.selectedFiles().value(0);
    if (!path.isEmpty())
        exportTo(path);
}

void PcapngExport::exportTo(const QString &path)
{
    if (m_job || m_unavailable)
        return;
    PcapngExportRequest request;
    request.path = path;
    const auto *view = qobject_cast<const LogView *>(m_view);
    if (const Capture *capture = view ? view->capture() : nullptr)
        request = PcapngExportRequest::of(*capture, path);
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
    const PcapngExportJob::Outcome outcome = m_job->outcome();
    const int code = m_job->errorCode();
    const QString name = QDir::toNativeSeparators(m_job->path());
    m_job.reset();
    m_progress->stop();
    m_action->setEnabled(true);

    switch (outcome) {
    case PcapngExportJob::Outcome::Running:
    case PcapngExportJob::Outcome::Exported:
        break;
    case PcapngExportJob::Outcome::Cancelled:
        ShowMessageBox(QStringLiteral("已取消导出，未写完的文件已删除：\n%1").arg(name), caption(),
                       QMessageBox::Information);
        break;
    case PcapngExportJob::Outcome::OpenFailed:
        ShowMessageBox(QStringLiteral("无法导出：%1。\n%2").arg(FileFailureReason(code), name), caption(),
                       QMessageBox::Warning);
        break;
    case PcapngExportJob::Outcome::WriteFailed:
        ShowMessageBox(QStringLiteral("导出时出错：%1。未写完的文件已删除：\n%2").arg(FileFailureReason(code), name),
                       caption(), QMessageBox::Warning);
        break;
    case PcapngExportJob::Outcome::ReadFailed:
        ShowMessageBox(QStringLiteral("读取日志时出错，没有导出。未写完的文件已删除：\n%1").arg(name), caption(),
                       QMessageBox::Warning);
        break;
    }
    emit finished(outcome == PcapngExportJob::Outcome::Exported);
}
