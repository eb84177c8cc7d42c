#pragma once

#include <QIdentityProxyModel>

// The size, type and date columns of Qt's own file dialog as the program's
// user reads the rest of it, in Chinese. Qt formats sizes and dates in the
// system's locale, not the application's, and its Chinese catalogue has no
// word for a folder. Given to a dialog with QFileDialog::setProxyModel().
class ChineseFileColumns final : public QIdentityProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ChineseFileColumns)

public:
    explicit ChineseFileColumns(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};

class QFileDialog;
class QWidget;

// Makes the dialog Qt's own, in Chinese like the rest of the program (the
// desktop's would speak the system's language): its texts from Qt's
// catalogue, its columns from ChineseFileColumns.
void ShowFilesInChinese(QFileDialog &dialog);

// QFileDialog::getOpenFileName and getSaveFileName in Qt's own dialog in
// Chinese; empty when the user declined.
QString ChineseOpenFileName(QWidget *parent, const QString &caption, const QString &path,
                            const QString &filter = QString());
QString ChineseSaveFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter);
