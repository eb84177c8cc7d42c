#include "HexEntry.h"

#include "HexWithBlanks.h"

std::optional<QByteArray> BytesOfHexEntry(const QString &text)
{
    return BytesOfHexWithBlanks(text).toOptional();
}
