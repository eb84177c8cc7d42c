#include "HexEntry.h"

std::optional<QByteArray> BytesOfHexEntry(const QString &text)
{
    QByteArray bytes;
    int high = -1;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (high >= 0)
                return std::nullopt;
            continue;
        }
        const int digit = c.isDigit()                                              ? c.unicode() - '0'
            : (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) ? c.toLower().unicode() - 'a' + 10
                                                                                   : -1;
        if (digit < 0 || c.unicode() > 0x7F)
            return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.append(char(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}
