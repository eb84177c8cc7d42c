#pragma once

#include <QAbstractItemModel>
#include <QObject>

// The rows a model's dataChanged signals have named since the count was
// last set: a refresh that names rows that did not change shows in it.
class ChangedRows final
{
public:
    explicit ChangedRows(const QAbstractItemModel *model)
    {
        m_connection = QObject::connect(model, &QAbstractItemModel::dataChanged,
                                        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                                            rows += bottomRight.row() - topLeft.row() + 1;
                                        });
    }
    ~ChangedRows() { QObject::disconnect(m_connection); }
    ChangedRows(const ChangedRows &) = delete;
    ChangedRows &operator=(const ChangedRows &) = delete;

    qint64 rows = 0;

private:
    QMetaObject::Connection m_connection;
};
