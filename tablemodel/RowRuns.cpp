/*
 * Joins consecutive rows: 3, 4, 7 become {3, 4} and {7, 7}.
 */
#include "RowRuns.h"

void RowRuns::add(int row)
{
    if (!m_runs.isEmpty() && m_runs.last().second == row - 1)
        m_runs.last().second = row;
    else
        m_runs.append({row, row});
}
