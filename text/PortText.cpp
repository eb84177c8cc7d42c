#include "PortText.h"

#include "RtlConvert.h"

std::optional<int> ParsePort(const QString &text)
{
    const auto port = IntegerOfText(text);
    if (!port || *port < 0 || *port > 0xFFFF)
        return std::nullopt;
    return *port;
}
