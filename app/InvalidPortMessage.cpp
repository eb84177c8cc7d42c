/*
 * Shows a critical message box with a fixed text and caption.
 */
#include "InvalidPortMessage.h"

#include "MessageBox.h"

void ShowInvalidPortMessage()
{
    ShowMessageBox(QStringLiteral("请输入有效的端口号！"), QStringLiteral("出错提示"), QMessageBox::Critical);
}
