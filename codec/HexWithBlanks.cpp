#include "HexWithBlanks.h"

#include "RtlConvert.h"

#include <QRegularExpression>

Expected<QByteArray, BadHexEntry> BytesOfHexWithBlanks(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i).isSpace()) {
            ++i;
            continue;
        }
        const int high = HexDigitValue(text.at(i).unicode());
        const bool paired = i + 1 < text.size() && !text.at(i + 1).isSpace();
        if (!paired) {
            const auto fault = high < 0 ? BadHexEntry::Fault::NotHex : BadHexEntry::Fault::LoneDigit;
            return BadHexEntry{fault, text.mid(i, 1), i};
        }
        const int low = HexDigitValue(text.at(i + 1).unicode());
        if (high < 0 || low < 0)
            return BadHexEntry{BadHexEntry::Fault::NotHex, text.mid(i, 2), i};
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

namespace {

// The label at the start of a line of a HEX log copied with its gutter.
const QRegularExpression &copiedLabel()
{
    static const QRegularExpression label(
        QStringLiteral(R"(^[ \t]*(?:[收发](?=[ \t]|$))?[ \t]*(?:\d\d:\d\d:\d\d\.\d\d\d(?=[ \t]|$))?[ \t]*)"
                       R"((?:(?:\d{1,3}(?:\.\d{1,3}){3}|\[[^\]\s]+\]):\d{1,5}(?=[ \t]|$))?)"),
        QRegularExpression::MultilineOption);
    return label;
}

// Commas and labels before position are blanks by then.
bool startsToken(const QString &blanked, qsizetype position)
{
    return position == 0 || blanked.at(position - 1).isSpace();
}

} // namespace

Expected<QByteArray, BadHexEntry> BytesOfPastedHex(const QString &text)
{
    // Whatever is not a byte becomes a blank in place, so that the reader
    // of hex with blanks tells a fault at its place in the pasted text.
    QString blanked = text;
    const auto blank = [&blanked](qsizetype from, qsizetype length) {
        blanked.replace(from, length, QString(length, QLatin1Char(' ')));
    };
    for (auto labels = copiedLabel().globalMatch(text); labels.hasNext();) {
        const QRegularExpressionMatch label = labels.next();
        blank(label.capturedStart(), label.capturedLength());
    }
    for (qsizetype i = 0; i < blanked.size(); ++i) {
        const QChar c = blanked.at(i);
        if (c == QLatin1Char(',')) {
            blank(i, 1);
        } else if (c == QLatin1Char('0') && i + 2 < blanked.size()
                   && (blanked.at(i + 1) == QLatin1Char('x') || blanked.at(i + 1) == QLatin1Char('X'))
                   && HexDigitValue(blanked.at(i + 2).unicode()) >= 0 && startsToken(blanked, i)) {
            blank(i, 2);
        }
    }
    return BytesOfHexWithBlanks(blanked);
}
