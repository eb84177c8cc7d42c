#include "ReadAt.h"

#include <cerrno>
#include <unistd.h>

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
