#pragma once

#include <QString>

#include <atomic>
#include <functional>

// How writing a complete file ended, and the errno code of a failure.
struct FileWriteResult
{
    enum class Outcome {
        Written,
        Cancelled,
        OpenFailed,
        WriteFailed,
        // What the content is made of could not be read.
        ReadFailed,
        // Nothing was written, and an empty file was not wanted.
        Empty
    };
    Outcome outcome = Outcome::Written;
    int errorCode = 0;
};

// Writes a file's content to a descriptor: true once all of it is written;
// false when it could not be, with errorCode set to the errno code of the
// write that failed, left 0 when what it reads could not be read.
using WriteContent = std::function<bool(int fd, int &errorCode)>;

// Writes path with write so that the file appears under its name only once
// complete (QSaveFile), with everything in it on the disk first (a disk
// that fills up late is still told as a failure). Cancelled or failed, it
// leaves nothing behind and an existing file as it was; so does one that
// wrote nothing, unless an empty file is wanted.
enum class EmptyFile {
    Wanted,
    Refused
};
FileWriteResult WriteCompleteFile(const QString &path, const std::atomic<bool> &cancelled, const WriteContent &write,
                                  EmptyFile empty = EmptyFile::Wanted);
