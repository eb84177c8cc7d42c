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
