/*
 * Turns the text of a port field into a number from 0 to 65535, or none, as for 65536 or -1, and
 * shows the error box for it.
 */
#include "PortText.h"

#include "Exceptions.h"
#include "MessageBox.h"
#include "RtlConvert.h"

std::optional<int> ParsePort(const QString &text)
{
    int port = -1;
    try {
        port = StrToInt(text);
    } catch (const EConvertError &) {
        return std::nullopt;
    }
    if (port < 0 || port > 0xFFFF)
        return std::nullopt;
    return port;
}

void ShowInvalidPortMessage()
{
    ShowMessageBox(QStringLiteral("请输入有效的端口号！"), QStringLiteral("出错提示"), QMessageBox::Critical);
}
