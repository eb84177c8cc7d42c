/*
 * Sorts errno codes into the few kinds that the user messages tell apart, and fetches the C
 * library's text for a code; unlisted codes, zero included, become Other.
 */
#include "FileError.h"

#include <cerrno>
#include <cstring>

FileErrorKind FileErrorKindOf(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
        return FileErrorKind::NoPermission;
    case ENOSPC:
    case EDQUOT:
        return FileErrorKind::DiskFull;
    case ENOENT:
    case ENOTDIR:
        return FileErrorKind::NoFolder;
    case ENOMEM:
        return FileErrorKind::NoAddressSpace;
    default:
        return FileErrorKind::Other;
    }
}

QString SystemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}
