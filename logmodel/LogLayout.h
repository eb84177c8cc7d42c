#pragma once

#include "LogDocument.h"

#include <QtGlobal>

#include <vector>

// Where a log's lines wrap into rows on a grid of columns. A text line takes
// a row for every `columns` bytes (a GBK character is two bytes and two
// columns wide), so how many rows a line takes follows from its length
// alone; a character that would straddle a row's end moves to the next
// row. A hex line takes a row for as many whole bytes as fit in columns
// (with or without the blanks between them). Without wrapping every line
// is one row.
//
// Row counts are summed per group of lines, so appending, finding a row and
// rewrapping cost no per-line memory beyond the document's own index.
class LogLayout final
{
public:
    explicit LogLayout(const LogDocument *document);

    // Rewraps every line: time in proportion to the number of lines.
    void setWrapping(bool wrapping, int columns);
    bool wrapping() const { return m_wrapping; }
    int columns() const { return m_columns; }
    // Takes in the lines appended since the last call.
    void update();
    void reset();
    qint64 laidLines() const { return m_laidLines; }

    qint64 rowCount() const { return m_rowCount; }
    // The columns of the longest line laid out.
    qint64 widestColumns() const { return m_widestColumns; }
    qint64 rowsOfLine(qint64 line) const;
    qint64 firstRowOfLine(qint64 line) const;

    struct Row
    {
        qint64 line = 0;
        qint64 row = 0; // within the line
    };
    Row rowAt(qint64 globalRow) const;
    qint64 globalRow(const Row &row) const { return firstRowOfLine(row.line) + row.row; }
    // The row of the line that shows the given column.
    qint64 rowOfColumn(qint64 line, qint64 column) const;

    // First column of a row. Costs a look back through the line's bytes.
    qint64 rowBegin(qint64 line, qint64 row) const;
    // First column of the row after the one that begins at rowBegin: costs
    // about one row of bytes.
    qint64 nextRowBegin(qint64 line, qint64 row, qint64 rowBegin) const;

private:
    qint64 step(qint64 line) const;

    const LogDocument *m_document;
    bool m_wrapping = true;
    int m_columns = 80;
    qint64 m_laidLines = 0;
    qint64 m_widestColumns = 0;
    qint64 m_rowCount = 0;
    std::vector<qint64> m_groupFirstRow;
};
