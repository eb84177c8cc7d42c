#include "ReadAt.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

/* Closing the last descriptor of a removed file makes the kernel free its
   blocks there and then, in time in proportion to the file: a snapshot of a
   cleared capture of gigabytes would hold up whichever thread let go of it,
   the GUI's included. Such a descriptor is closed on a thread of its own. */
void closeDescriptor(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) == 0 && status.st_nlink == 0) {
        try {
            std::thread([fd] { ::close(fd); }).detach();
            return;
        } catch (const std::system_error &) {
            // No thread to be had: closed here after all.
        }
    }
    ::close(fd);
}

} // namespace

ReadDescriptor openForReading(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // Read front to back, mostly once.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return ReadDescriptor(new int(fd), [](const int *owned) {
        closeDescriptor(*owned);
        delete owned;
    });
}

bool readAt(int fd, qint64 offset, qint64 size, char *out)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size_t(size), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        size -= got;
    }
    return true;
}
