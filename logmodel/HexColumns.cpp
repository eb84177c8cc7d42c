/*
 * Converts between byte numbers and columns of a hex line by arithmetic on the cells per byte, and
 * renders a range of columns by the same rules, so positions and drawn text agree.
 */
#include "HexColumns.h"

#include <algorithm>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

} // namespace

qint64 HexColumns::columnsOf(qint64 bytes) const
{
    // Without this, an empty grouped line would come out at -1 columns.
    if (bytes <= 0)
        return 0;
    return m_grouped ? 3 * bytes - 1 : 2 * bytes;
}

qint64 HexColumns::firstByteFrom(qint64 column) const
{
    // Byte k's digits are at columnOf(k) and the column after it.
    if (column <= 0)
        return 0;
    // Grouped, column 1 gives 2 / 3 = 0, as byte 0's low digit is still there; its blank at column
    // 2 gives 3 / 3 = 1.
    return (column + cellsPerByte() - 2) / cellsPerByte();
}

qint64 HexColumns::bytesBefore(qint64 column) const
{
    if (column <= 0)
        return 0;
    return (column + cellsPerByte() - 1) / cellsPerByte();
}

qint64 HexColumns::columnFrom(const HexColumns &other, qint64 column, qint64 bytes) const
{
    const qint64 byte = other.byteAt(column);
    const qint64 within = std::min<qint64>(column - other.columnOf(byte), 2);
    // The end of three ungrouped bytes, column 6, becomes 9 and is cut to 8, the grouped line's
    // end.
    return std::clamp<qint64>(columnOf(byte) + within, 0, columnsOf(bytes));
}

qint64 HexColumns::write(char *out, const char *bytes, qint64 firstByte, qint64 count, qint64 fromColumn,
                         qint64 toColumn) const
{
    const qint64 per = cellsPerByte();
    const qint64 first = std::max(firstByte, byteAt(fromColumn));
    const qint64 end = std::min(firstByte + count, bytesBefore(toColumn));
    char *at = out;
    for (qint64 byte = first; byte < end; ++byte) {
        const uchar value = uchar(bytes[byte - firstByte]);
        const char cells[3] = {kDigits[value >> 4], kDigits[value & 0xF], ' '};
        const qint64 column = byte * per;
        if (column >= fromColumn && column + per <= toColumn) {
            // A whole byte, as nearly every one is.
            *at++ = cells[0];
            *at++ = cells[1];
            if (m_grouped)
                *at++ = ' ';
            continue;
        }
        // Bytes cut by the range, and a grouped line's last, which has no blank, go cell by cell:
        // columns 1 to 5 of "41 42" give "1 42".
        for (qint64 cell = 0; cell < per; ++cell) {
            if (column + cell >= fromColumn && column + cell < toColumn)
                *at++ = cells[cell];
        }
    }
    return at - out;
}
