/*
 * Asks where an export is to go and words the reason when it fails. The messages about a deleted
 * partial file only report it: nothing here deletes one, so the caller must have done so before.
 */
#include "ExportFile.h"

#include "ChineseFileColumns.h"
#include "FileFailureReason.h"
#include "MessageBox.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

QString AskExportPath(QWidget *parent, const QString &title, const QString &name, const QString &filters,
                      const QString &suffix)
{
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QFileDialog dialog(parent, title, folder.filePath(name), filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    ShowFilesInChinese(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // value(0) turns an empty list into an empty string, the same answer as a declined dialog.
    return dialog.selectedFiles().value(0);
}

void ShowExportFailure(ExportFailure failure, int code, const QString &path, const QString &title)
{
    const QString name = QDir::toNativeSeparators(path);
    switch (failure) {
    case ExportFailure::Cancelled:
        ShowMessageBox(QStringLiteral("已取消导出，未写完的文件已删除：\n%1").arg(name), title,
                       QMessageBox::Information);
        break;
    // The one failure whose text speaks of no deleted file.
    case ExportFailure::OpenFailed:
        // One arg call fills both places in a single pass, so a "%2" inside the reason would stay
        // as it is.
        ShowMessageBox(QStringLiteral("无法导出：%1。\n%2").arg(FileFailureReason(code), name), title,
                       QMessageBox::Warning);
        break;
    case ExportFailure::WriteFailed:
        ShowMessageBox(QStringLiteral("导出时出错：%1。未写完的文件已删除：\n%2").arg(FileFailureReason(code), name),
                       title, QMessageBox::Warning);
        break;
    case ExportFailure::ReadFailed:
        ShowMessageBox(QStringLiteral("读取日志时出错，没有导出。未写完的文件已删除：\n%1").arg(name), title,
                       QMessageBox::Warning);
        break;
    }
}
