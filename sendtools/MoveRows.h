#pragma once

#include <QAbstractItemModel>
#include <QList>

// Whether count rows from row may go from a flat list of size rows.
inline bool RowsMayGo(qsizetype size, const QModelIndex &parent, int row, int count)
{
    return !parent.isValid() && row >= 0 && count > 0 && row + count <= size;
}

// Whether count rows from row may move to before destination in a flat
// list of size rows (beginMoveRows refuses the moves that change nothing).
inline bool RowsMayMove(qsizetype size, const QModelIndex &from, int row, int count, const QModelIndex &to,
                        int destination)
{
    return RowsMayGo(size, from, row, count) && !to.isValid() && destination >= 0 && destination <= size;
}

// Moves count items from row to before destination, as moveRows counts it.
template<typename T>
void MoveListItems(QList<T> &list, int row, int count, int destination)
{
    const int target = destination > row ? destination - count : destination;
    const QList<T> moved = list.mid(row, count);
    list.remove(row, count);
    for (int k = 0; k < count; ++k)
        list.insert(target + k, moved.at(k));
}

// Moves a row one place up (-1) or down (+1): its new row, or -1.
inline int MoveRowBy(QAbstractItemModel &model, int row, int step)
{
    const int to = row + step;
    if (row < 0 || to < 0 || to >= model.rowCount())
        return -1;
    return model.moveRow({}, row, {}, step > 0 ? row + 2 : row - 1) ? to : -1;
}
