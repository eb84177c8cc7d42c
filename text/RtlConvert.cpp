#include "RtlConvert.h"

#include <QLocale>

#include <optional>

namespace {

std::optional<int> digitValue(QChar c, int base)
{
    const int value = HexDigitValue(c.unicode());
    if (value < 0 || value >= base)
        return std::nullopt;
    return value;
}

} // namespace

Expected<int, NotAnInteger> IntegerOfText(const QString &text)
{
    using Reason = NotAnInteger::Reason;
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < text.size() && (text.at(i) == QLatin1Char('$') || text.at(i).toLower() == QLatin1Char('x'))) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text.at(i) == QLatin1Char('0') && text.at(i + 1).toLower() == QLatin1Char('x')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return NotAnInteger{Reason::NoDigits, i};

    // Decimal is bounded by the sign's range; hex by 32 bits, then read as two's complement.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : negative ? 0x80000000ull : 0x7FFFFFFFull;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const auto digit = digitValue(text.at(i), base);
        if (!digit)
            return NotAnInteger{Reason::BadCharacter, i};
        value = value * base + *digit;
        if (value > limit)
            return NotAnInteger{Reason::OutOfRange, i};
    }
    const auto bits = static_cast<quint32>(value);
    return static_cast<qint32>(negative ? 0u - bits : bits);
}

QString IntToStr(qint64 value)
{
    return QString::number(value);
}

QString IntToHex2(int value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

QString SocketErrorTimeText(const QDateTime &when)
{
    // The system's date format, as the entry has always had, whatever
    // language the application speaks.
    QString text = QLocale::system().toString(when.date(), QLocale::ShortFormat);
    // Midnight to the second: the milliseconds do not count.
    const QTime time = when.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += QLatin1Char(' ') + time.toString(QStringLiteral("H:mm:ss"));
    return text;
}
