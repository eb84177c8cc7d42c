/*
 * Carries a save from the menu to the box that reports its end. An action leads through choosePath
 * to pathChosen; the view, which holds the document, answers with start(), and begin() hands the
 * request to a LogSaveJob. m_job is the shared state: while it is set, further starts are dropped.
 * The job's end comes back as a queued call of jobEnded, which frees the job, enables the actions
 * again and emits finished.
 */
#include "LogSave.h"

#include "ChineseFileColumns.h"
#include "FileFailureReason.h"
#include "LogJobProgress.h"
#include "MessageBox.h"
#include "PcapngExport.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString &caption()
{
    static const QString text = QStringLiteral("保存日志");
    return text;
}

} // namespace

LogSave::LogSave(QWidget *view) : QObject(view), m_view(view)
{
    m_saveAction = new QAction(QStringLiteral("保存…"), view);
    connect(m_saveAction, &QAction::triggered, this, [this] { choosePath(LogSaveRequest::Content::Shown); });
    m_saveRawAction = new QAction(QStringLiteral("保存原始数据…"), view);
    connect(m_saveRawAction, &QAction::triggered, this, [this] { choosePath(LogSaveRequest::Content::Raw); });
    m_progress = new LogJobProgress(view, QStringLiteral("LogSaveProgress"), caption());
    connect(m_progress, &LogJobProgress::canceled, this, &LogSave::cancel);
    m_pcapngExport = new PcapngExport(view);
}

LogSave::~LogSave()
{
    // Ends the job while the other members still exist; left to member destruction, it would go
    // after those declared below it.
    m_job.reset();
}

QList<QAction *> LogSave::actions() const
{
    return {m_saveAction, m_saveRawAction, m_pcapngExport->action()};
}

void LogSave::choosePath(LogSaveRequest::Content content)
{
    Extent extent = Extent::Whole;
    // An empty std::function throws when called, so it is tested first; without a subject the
    // whole log is taken.
    if (m_subject.hasSelection && m_subject.hasSelection()) {
        switch (ChooseMessageBox(QStringLiteral("保存所选内容，还是全部日志？"), caption(), QMessageBox::Question,
                                 {QStringLiteral("所选内容"), QStringLiteral("全部")})) {
        case 0:
            extent = Extent::Selection;
            break;
        case 1:
            break;
        // Anything but the two buttons ends the save before a file is asked for.
        default:
            return;
        }
    }
    choosePath(content, extent);
}

void LogSave::choosePath(LogSaveRequest::Content content, Extent extent)
{
    if (m_subject.writesNothing && m_subject.writesNothing(content, extent)) {
        tellNothingToSave(content, extent);
        return;
    }
    const bool raw = content == LogSaveRequest::Content::Raw;
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QFileDialog dialog(m_view, raw ? QStringLiteral("保存原始数据") : caption(),
                       folder.filePath(raw ? QStringLiteral("原始数据.bin") : QStringLiteral("日志.txt")),
                       raw ? QStringLiteral("数据文件 (*.bin);;所有文件 (*)")
                           : QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    ShowFilesInChinese(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.selectedFiles().value(0);
    if (!path.isEmpty())
        emit pathChosen(path, content, extent);
}

// Raw with Selection, for instance, reads “所选内容中没有接收到的数据，没有可保存的内容。”
void LogSave::tellNothingToSave(LogSaveRequest::Content content, Extent extent)
{
    const QString where = extent == Extent::Selection ? QStringLiteral("所选内容") : QStringLiteral("日志");
    const QString what =
        content == LogSaveRequest::Content::Raw ? QStringLiteral("接收到的数据") : QStringLiteral("任何内容");
    ShowMessageBox(QStringLiteral("%1中没有%2，没有可保存的内容。").arg(where, what), caption(),
                   QMessageBox::Information);
}

void LogSave::start(const QString &path, LogSaveRequest::Content content, const LogDocument &document,
                    const LogPosition &from, const LogPosition &to, const QSet<QString> &sourceFilter,
                    const ChunkLabel &label)
{
    if (m_job)
        return;
    LogSaveRequest request = LogSaveRequest::of(document, from, to, sourceFilter);
    request.path = path;
    request.content = content;
    // Raw bytes go out without labels, so a label passed in is left out of the request.
    if (content == LogSaveRequest::Content::Shown)
        request.label = label;
    begin(std::move(request));
}

void LogSave::start(const QString &path, LogSaveRequest::Content content, const LogDocument &document,
                    const QSet<QString> &sourceFilter, const ChunkLabel &label)
{
    if (m_job)
        return;
    if (content == LogSaveRequest::Content::Shown) {
        start(path, content, document, {}, document.endPosition(), sourceFilter, label);
        return;
    }
    LogSaveRequest request;
    request.path = path;
    request.content = content;
    if (Capture *capture = document.capture()) {
        request.capture = capture->snapshot();
        request.sources = capture->sourceIdsOf(sourceFilter);
    }
    request.firstRecord = 0;
    // Counted on the snapshot, so the range fits what the job holds even if the capture grows.
    // Five records give 0 to 4; none gives -1, a last record before the first.
    request.lastRecord = request.capture.recordCount() - 1;
    request.fromOffset = 0;
    request.toOffset = request.capture.size();
    begin(std::move(request));
}

void LogSave::begin(LogSaveRequest request)
{
    // Called directly, jobEnded would destroy the job from within the job's own callback. Queued,
    // it runs from the event loop, when m_job is already assigned even if the job ended at once.
    m_job = std::make_unique<LogSaveJob>(std::move(request), m_faults, [this] {
        QMetaObject::invokeMethod(this, &LogSave::jobEnded, Qt::QueuedConnection);
    });
    m_saveAction->setEnabled(false);
    m_saveRawAction->setEnabled(false);
    // The progress reads the job through this plain pointer, valid only while m_job lives;
    // jobEnded must therefore stop the progress right after the reset, before a message box lets
    // timers run.
    const LogSaveJob *job = m_job.get();
    m_progress->start(QStringLiteral("正在保存到“%1”…").arg(QFileInfo(m_job->path()).fileName()),
                      [job] { return std::make_pair(job->done(), job->total()); });
}

void LogSave::cancel()
{
    // Only asks the job to end: m_job stays set, and the save actions disabled, until jobEnded.
    if (m_job)
        m_job->cancel();
}

void LogSave::jobEnded()
{
    if (!m_job || m_job->outcome() == LogSaveJob::Outcome::Running)
        return;
    // Copied first, as the job that holds these is gone after the reset. The reset comes before
    // finished, so a slot on that signal may start the next save.
    const LogSaveJob::Outcome outcome = m_job->outcome();
    const int code = m_job->errorCode();
    const QString name = QDir::toNativeSeparators(m_job->path());
    m_job.reset();
    m_progress->stop();
    m_saveAction->setEnabled(true);
    m_saveRawAction->setEnabled(true);

    switch (outcome) {
    case LogSaveJob::Outcome::Running:
    case LogSaveJob::Outcome::Saved:
    case LogSaveJob::Outcome::TooLarge: // of text kept in memory only
        break;
    case LogSaveJob::Outcome::Empty:
        ShowMessageBox(QStringLiteral("没有可保存的内容，没有写入文件：\n%1").arg(name), caption(),
                       QMessageBox::Information);
        break;
    case LogSaveJob::Outcome::Cancelled:
        ShowMessageBox(QStringLiteral("已取消保存，未写完的文件已删除：\n%1").arg(name), caption(),
                       QMessageBox::Information);
        break;
    // The two-argument arg() fills both places in one pass, so a %1 inside the file name stays as
    // it is.
    case LogSaveJob::Outcome::OpenFailed:
        ShowMessageBox(QStringLiteral("无法保存日志：%1。\n%2").arg(FileFailureReason(code), name), caption(),
                       QMessageBox::Warning);
        break;
    case LogSaveJob::Outcome::WriteFailed:
        ShowMessageBox(
            QStringLiteral("保存日志时出错：%1。未写完的文件已删除：\n%2").arg(FileFailureReason(code), name),
            caption(), QMessageBox::Warning);
        break;
    case LogSaveJob::Outcome::ReadFailed:
        ShowMessageBox(QStringLiteral("读取日志时出错，没有保存。未写完的文件已删除：\n%1").arg(name), caption(),
                       QMessageBox::Warning);
        break;
    }
    // True for Saved alone: an empty or cancelled save reports false, as a failed one does.
    emit finished(outcome == LogSaveJob::Outcome::Saved);
}
