/*
 * Turns bytes into upper-case hex text and back; reading stops at the first bad pair.
 */
#include "HexCodec.h"

#include "RtlConvert.h"

QByteArray HexOfBytes(const QByteArray &bytes)
{
    return bytes.toHex().toUpper();
}

Expected<QByteArray, BadHexPair> BytesOfHex(const QByteArray &hexText)
{
    const qsizetype pairs = hexText.size() / 2;
    // Left unfilled, since the loop either writes every byte or returns without them: "0aFF" gives
    // 0x0A, 0xFF.
    QByteArray bytes(pairs, Qt::Uninitialized);
    for (qsizetype k = 0; k < pairs; ++k) {
        const int high = HexDigitValue(static_cast<uchar>(hexText.at(2 * k)));
        const int low = HexDigitValue(static_cast<uchar>(hexText.at(2 * k + 1)));
        if (high < 0 || low < 0)
            return BadHexPair{hexText.mid(2 * k, 2), 2 * k};
        bytes[k] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}
