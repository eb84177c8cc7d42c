#pragma once

#include <QAbstractItemModel>
#include <QObject>

// The rows a model's dataChanged signals have named since the count was
// last set: a refresh that names rows that did not change shows in it.
// Given a column, only the signals that name it count.
class ChangedRows final
{
public:
    explicit ChangedRows(const QAbstractItemModel *model, int column = -1)
    {
        m_connection =
            QObject::connect(model, &QAbstractItemModel::dataChanged,
                             [this, column](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                                 if (column < 0 || (topLeft.column() <= column && column <= bottomRight.column()))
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
