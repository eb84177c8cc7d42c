/*
 * Opens a QSaveFile, lets the callback write to its descriptor, syncs the data and commits, which
 * puts the temporary file in place of path. The outcome is settled in a fixed order: a cancel
 * comes before a failure, a failure before an empty file, and the commit is tried only after all
 * three.
 */
#include "CompleteFile.h"

#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

FileWriteResult WriteCompleteFile(const QString &path, const std::atomic<bool> &cancelled, const WriteContent &write,
                                  EmptyFile empty)
{
    using Outcome = FileWriteResult::Outcome;
    QSaveFile file(path);
    // Cleared so that a code left by an earlier call is not reported for this open.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {Outcome::OpenFailed, errno != 0 ? errno : EACCES};
    const int fd = int(file.handle());
    FileWriteResult result;
    bool ok = write(fd, result.errorCode);
    if (ok && ::fdatasync(fd) != 0) {
        result.errorCode = errno;
        ok = false;
    }
    // Tested first because a write stopped by a cancel may return false with no errno code, which
    // would otherwise count as ReadFailed.
    if (cancelled.load()) {
        result.outcome = Outcome::Cancelled;
    } else if (!ok) {
        result.outcome = result.errorCode != 0 ? Outcome::WriteFailed : Outcome::ReadFailed;
    } else if (empty == EmptyFile::Refused && ::lseek(fd, 0, SEEK_CUR) == 0) {
        // The descriptor's offset stands for the bytes written, so write must not seek back to the
        // start.
        result.outcome = Outcome::Empty;
    } else {
        errno = 0;
        if (!file.commit())
            result = {Outcome::WriteFailed, errno != 0 ? errno : EIO};
    }
    // Not committed, the file's temporary copy goes with it.
    if (result.outcome != Outcome::Written)
        file.cancelWriting();
    return result;
}
