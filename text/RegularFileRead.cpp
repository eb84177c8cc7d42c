#include "RegularFileRead.h"

#include "FileError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opened without blocking and looked at through its own descriptor: a FIFO
// would hold the open (and the read) until a writer came, and a path swapped
// between a check and the open is still the file checked.
Expected<QByteArray, UnreadableFile> ReadRegularFile(const QString &path, qint64 maxBytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return UnreadableFile{code, SystemErrorText(code)};
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return UnreadableFile{0, QStringLiteral("不是普通文件")};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return UnreadableFile{0, file.errorString()};
    }
    const QString tooLarge = QStringLiteral("文件超过 %1 MiB").arg(maxBytes >> 20);
    if (status.st_size > maxBytes)
        return UnreadableFile{0, tooLarge};
    // One byte past the limit: a file that grew since fstat shows too.
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        return UnreadableFile{0, tooLarge};
    return bytes;
}
