#include "LogLayout.h"

#include <algorithm>

namespace {

// Lines a group: the cost of finding a row within its group against the
// memory of one running total per group.
constexpr qint64 kGroupLines = 256;
// The row length of an unwrapped line: longer than any line can be.
constexpr qint64 kUnwrappedStep = qint64(1) << 60;

} // namespace

LogLayout::LogLayout(const LogDocument *document) : m_document(document) {}

void LogLayout::setWrapping(bool wrapping, int columns)
{
    m_wrapping = wrapping;
    m_columns = std::max(2, columns);
    reset();
    update();
}

void LogLayout::reset()
{
    m_laidLines = 0;
    m_rowCount = 0;
    m_widestColumns = 0;
    std::vector<qint64>().swap(m_groupFirstRow);
}

void LogLayout::update()
{
    const qint64 lines = m_document->lineCount();
    for (qint64 line = m_laidLines; line < lines; ++line) {
        // Lines are taken in order from 0, so the total pushed here lands at index line /
        // kGroupLines.
        if (line % kGroupLines == 0)
            m_groupFirstRow.push_back(m_rowCount);
        m_rowCount += rowsOfLine(line);
        m_widestColumns = std::max(m_widestColumns, m_document->columnCount(line));
    }
    m_laidLines = lines;
}

qint64 LogLayout::step(qint64 line) const
{
    if (!m_wrapping)
        return kUnwrappedStep;
    if (!m_document->isHex(line))
        return m_columns;
    // Whole bytes a row: grouped, the blank after a row's last byte may
    // take the spare column at its end.
    const qint64 cells = m_document->hexColumns().cellsPerByte();
    return cells * std::max<qint64>(1, (m_columns + cells - 2) / cells);
}

qint64 LogLayout::rowsOfLine(qint64 line) const
{
    const qint64 columns = m_document->columnCount(line);
    const qint64 lineStep = step(line);
    // Rounds up, and gives an empty line one row: 161 columns at a step of 80 make (161 + 79) / 80
    // = 3.
    return std::max<qint64>(1, (columns + lineStep - 1) / lineStep);
}

qint64 LogLayout::firstRowOfLine(qint64 line) const
{
    if (line >= m_laidLines)
        return m_rowCount;
    const qint64 group = line / kGroupLines;
    qint64 row = m_groupFirstRow[size_t(group)];
    for (qint64 i = group * kGroupLines; i < line; ++i)
        row += rowsOfLine(i);
    return row;
}

LogLayout::Row LogLayout::rowAt(qint64 globalRow) const
{
    if (m_rowCount == 0)
        return {};
    globalRow = std::clamp<qint64>(globalRow, 0, m_rowCount - 1);
    // Finds the first group that starts past the row; the one before it holds the row. Every line
    // has at least one row, so the group starts strictly increase.
    const auto it = std::upper_bound(m_groupFirstRow.begin(), m_groupFirstRow.end(), globalRow);
    const qint64 group = qint64(it - m_groupFirstRow.begin()) - 1;
    qint64 row = m_groupFirstRow[size_t(group)];
    qint64 line = group * kGroupLines;
    for (qint64 rows = rowsOfLine(line); row + rows <= globalRow; rows = rowsOfLine(line)) {
        row += rows;
        ++line;
    }
    return {line, globalRow - row};
}

qint64 LogLayout::rowOfColumn(qint64 line, qint64 column) const
{
    const qint64 lineStep = step(line);
    const qint64 rows = rowsOfLine(line);
    const qint64 row = std::clamp<qint64>(column / lineStep, 0, rows - 1);
    // The last column of a row's span may start a character that moved on
    // to the next row.
    if (row + 1 < rows && rowBegin(line, row + 1) <= column)
        return row + 1;
    return row;
}

qint64 LogLayout::rowBegin(qint64 line, qint64 row) const
{
    const qint64 nominal = row * step(line);
    if (nominal <= 0)
        return 0;
    const qint64 end = m_document->columnCount(line);
    if (nominal >= end)
        return end;
    if (m_document->isCharStart(line, nominal))
        return nominal;
    // The column falls on the second byte of a character, so the row starts one column earlier, at
    // its lead byte.
    return nominal - 1;
}

qint64 LogLayout::nextRowBegin(qint64 line, qint64 row, qint64 rowBegin) const
{
    const qint64 nominal = (row + 1) * step(line);
    const qint64 end = m_document->columnCount(line);
    if (nominal >= end)
        return end;
    return m_document->charStartFrom(line, rowBegin, nominal);
}
