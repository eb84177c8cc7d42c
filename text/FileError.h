#pragma once

#include <QString>

// What a failed file call's errno code means to a user, as the program's
// messages tell the codes apart; each message words them in its own way.
enum class FileErrorKind {
    NoPermission, // EACCES, EPERM, EROFS
    DiskFull, // ENOSPC, EDQUOT
    NoFolder, // ENOENT, ENOTDIR
    // ENOMEM: a file could not be mapped, the process's address space
    // (its RLIMIT_AS) having no room left; opening or writing a file does
    // not fail so.
    NoAddressSpace,
    Other,
};
FileErrorKind FileErrorKindOf(int code);

// The system's own text for an errno code, in the locale's encoding.
QString SystemErrorText(int code);
