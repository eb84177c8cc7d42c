/*
 * Turns an errno code into a phrase without a full stop, for callers to set into their own
 * sentence.
 */
#include "FileFailureReason.h"

#include "FileError.h"

QString FileFailureReason(int code)
{
    switch (FileErrorKindOf(code)) {
    case FileErrorKind::NoPermission:
        return QStringLiteral("没有写入权限");
    case FileErrorKind::DiskFull:
        return QStringLiteral("磁盘空间不足");
    case FileErrorKind::NoFolder:
        return QStringLiteral("文件夹不存在");
    // Kinds without their own phrase fall through to the number and system text.
    case FileErrorKind::NoAddressSpace:
    case FileErrorKind::Other:
        break;
    }
    return QStringLiteral("系统错误 %1（%2）").arg(code).arg(SystemErrorText(code));
}
