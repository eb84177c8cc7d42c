#include "HexWithBlanks.h"

#include "RtlConvert.h"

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
