/*
 * Converts between bytes and hex text; both decoding entry points share BytesOfHex(), so they
 * accept and reject the same input.
 */
#include "HexCodec.h"

#include "AnsiText.h"
#include "Exceptions.h"
#include "RtlConvert.h"

QByteArray HexOfBytes(const QByteArray &bytes)
{
    return bytes.toHex().toUpper();
}

QByteArray BytesOfHex(const QByteArray &hexText)
{
    // Integer division drops an odd last digit: "4F2" has one pair.
    const qsizetype pairs = hexText.size() / 2;
    QByteArray bytes(pairs, Qt::Uninitialized);
    for (qsizetype k = 0; k < pairs; ++k) {
        const int high = HexDigitValue(static_cast<uchar>(hexText.at(2 * k)));
        const int low = HexDigitValue(static_cast<uchar>(hexText.at(2 * k + 1)));
        // A negative digit value marks a character that is not a hex digit.
        if (high < 0 || low < 0) {
            const QString pair = TextOfAnsi(hexText.mid(2 * k, 2));
            throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(pair));
        }
        // "4F" gives 4 * 16 + 15 = 79.
        bytes[k] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

QByteArray SendBytesOfHex(const QByteArray &hexText)
{
    return BytesOfHex(hexText);
}

QByteArray TextBytesOfHex(const QByteArray &hexText)
{
    return BytesOfHex(hexText);
}
