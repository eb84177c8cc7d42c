#include "PortText.h"

#include "MessageBox.h"
#include "RtlConvert.h"

std::optional<int> ParsePort(const QString &text)
{
    const auto port = IntegerOfText(text);
    if (!port || *port < 0 || *port > 0xFFFF)
        return std::nullopt;
    return *port;
}

void ShowInvalidPortMessage()
{
    ShowMessageBox(QStringLiteral("请输入有效的端口号！"), QStringLiteral("出错提示"), QMessageBox::Critical);
}
