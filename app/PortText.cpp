#include "PortText.h"

#include "Exceptions.h"
#include "MessageBox.h"
#include "RtlConvert.h"

std::optional<int> PortOfText(const QString &text)
{
    int port = -1;
    try {
        port = StrToInt(text);
    } catch (const EConvertError &) {
    }
    // Out-of-range values are refused rather than wrapped to another port.
    if (port < 0 || port > 0xFFFF) {
        ShowMessageBox(QStringLiteral("请输入有效的端口号！"), QStringLiteral("出错提示"), QMessageBox::Critical);
        return std::nullopt;
    }
    return port;
}
