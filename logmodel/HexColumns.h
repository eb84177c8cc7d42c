#pragma once

#include <QtGlobal>

// How a hex line's columns map to its bytes: two digits a byte ("41420D"),
// or, grouped, a blank between bytes as well ("41 42 0D", none after the
// last). Byte k takes the cells from columnOf(k): its high digit, its low
// digit and, grouped, the blank after it.
class HexColumns final
{
public:
    explicit HexColumns(bool grouped = false) : m_grouped(grouped) {}

    bool grouped() const { return m_grouped; }
    qint64 cellsPerByte() const { return m_grouped ? 3 : 2; }
    // Columns of a line of this many bytes.
    qint64 columnsOf(qint64 bytes) const;
    qint64 columnOf(qint64 byte) const { return byte * cellsPerByte(); }
    // The byte whose cells hold the column.
    qint64 byteAt(qint64 column) const { return column / cellsPerByte(); }
    // The first byte with a digit at or after the column, and how many
    // bytes have a digit before it: the bytes a selection of columns takes.
    qint64 firstByteFrom(qint64 column) const;
    qint64 bytesBefore(qint64 column) const;
    // The column, of a line of this many bytes, that is the same place in
    // it as a column laid out as other lays out.
    qint64 columnFrom(const HexColumns &other, qint64 column, qint64 bytes) const;

    // Writes the cells in [fromColumn, toColumn) of count bytes that begin
    // at the line's byte firstByte, as upper-case digits and blanks, to out
    // (room for cellsPerByte() a byte); returns the characters written.
    qint64 write(char *out, const char *bytes, qint64 firstByte, qint64 count, qint64 fromColumn,
                 qint64 toColumn) const;

private:
    bool m_grouped;
};
