#include "ConvertError.h"

#include "AnsiText.h"
#include "HexCodec.h"

QString ConvertErrorMessage(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

QString ConvertErrorMessage(const BadHexPair &bad)
{
    return ConvertErrorMessage(QLatin1Char('$') + TextOfAnsi(bad.pair));
}

QByteArray SendBytesOfHex(const QByteArray &hexText)
{
    auto bytes = BytesOfHex(hexText);
    if (!bytes)
        throw EConvertError(ConvertErrorMessage(bytes.error()));
    return *std::move(bytes);
}
