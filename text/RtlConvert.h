#pragma once

#include "Expected.h"

#include <QDateTime>
#include <QString>

// Why a text is not an integer, and at which character (counting from 0)
// reading it stopped.
struct NotAnInteger
{
    enum class Reason {
        // The text ends where digits must come: empty, blanks, a sign or a prefix alone.
        NoDigits,
        // A character that is no digit of the number's base, a blank after it included.
        BadCharacter,
        // The digit that took the value past its 32 bits.
        OutOfRange
    };
    Reason reason = Reason::NoDigits;
    qsizetype position = 0;
};

// Integer from text: leading blanks, an optional sign, then decimal digits
// within 32 signed bits, or hex digits after "$", "x", "X", "0x" or "0X"
// within 32 bits read as two's complement; nothing may follow.
Expected<int, NotAnInteger> IntegerOfText(const QString &text);

// Value of one hex digit in either case, or -1 for anything else. Inline:
// reading hex text calls it for every digit.
inline int HexDigitValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char16_t lower = c | 0x20;
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

// Decimal text of an integer, without separators.
QString IntToStr(qint64 value);

// At least two hex digits, leading zeros, upper-case letters ("%2.2x").
QString IntToHex2(int value);

// Date and time as a socket error entry shows them: the system locale's short
// date, then the time as H:mm:ss unless it is midnight to the second.
QString SocketErrorTimeText(const QDateTime &when);
