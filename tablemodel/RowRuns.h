#pragma once

#include <QList>

#include <utility>

// The runs of neighbouring rows among rows given in ascending order, each
// as its first and last row, so that a model tells its views of them with
// one dataChanged a run rather than one a row.
class RowRuns final
{
public:
    // Takes the next row; a row that follows the last run's end extends it.
    void add(int row);
    bool isEmpty() const { return m_runs.isEmpty(); }
    const QList<std::pair<int, int>> &runs() const { return m_runs; }

private:
    QList<std::pair<int, int>> m_runs;
};
