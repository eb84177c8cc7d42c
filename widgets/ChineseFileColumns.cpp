/*
 * Rewrites the display text of a QFileSystemModel's size, type and date columns and runs file
 * dialogs that use it. The open and save functions both go through chosenFile, which builds a
 * dialog, passes it to ShowFilesInChinese for the proxy and waits for the user. The proxy leaves
 * rows, columns and other roles as the source has them.
 */
#include "ChineseFileColumns.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>

namespace {

// The columns of QFileSystemModel.
constexpr int sizeColumn = 1;
constexpr int typeColumn = 2;
constexpr int dateColumn = 3;

} // namespace

ChineseFileColumns::ChineseFileColumns(QObject *parent) : QIdentityProxyModel(parent) {}

QVariant ChineseFileColumns::data(const QModelIndex &index, int role) const
{
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    if (role != Qt::DisplayRole || !files || !index.isValid())
        return QIdentityProxyModel::data(index, role);
    // The file system model answers for its own indexes, so the proxy's index is mapped back
    // first.
    const QModelIndex source = mapToSource(index);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    switch (index.column()) {
    case sizeColumn:
        return files->isDir(source) ? QString() : chinese.formattedDataSize(files->size(source));
    case typeColumn:
        // Files keep their MIME type's comment, which follows the application's locale.
        return files->isDir(source) ? QStringLiteral("文件夹") : QIdentityProxyModel::data(index, role);
    case dateColumn:
        return chinese.toString(files->lastModified(source), QLocale::ShortFormat);
    default:
        return QIdentityProxyModel::data(index, role);
    }
}

void ShowFilesInChinese(QFileDialog &dialog)
{
    // This comes before the proxy: a dialog in native mode takes no proxy model. The proxy is the
    // dialog's child and is deleted with it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new ChineseFileColumns(&dialog));
}

namespace {

QString chosenFile(QWidget *parent, const QString &caption, const QString &path, const QString &filter,
                   QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent, caption, path, filter);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    ShowFilesInChinese(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // value(0) gives an empty string rather than failing if the list is empty.
    return dialog.selectedFiles().value(0);
}

} // namespace

QString ChineseOpenFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter)
{
    return chosenFile(parent, caption, path, filter, QFileDialog::AcceptOpen);
}

QString ChineseSaveFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter)
{
    return chosenFile(parent, caption, path, filter, QFileDialog::AcceptSave);
}
