#include "HexEntry.h"

#include "HexWithBlanks.h"

std::optional<QByteArray> BytesOfHexEntry(const QString &text)
{
    auto bytes = BytesOfHexWithBlanks(text);
    if (!bytes)
        return std::nullopt;
    return *std::move(bytes);
}
