/*
 * Keeps one descriptor open for appending and moves the files up by one name when the open one is
 * full. prepare() does all of it: it checks the open file, closes and rotates if needed, then
 * opens by name. The size is looked at only there, so a file can end past m_maxSize by whatever
 * was written since the last call.
 */
#include "RotatingFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RotatingFile::RotatingFile(QString path, qint64 maxSize, int maxFiles)
    : m_path(std::move(path)), m_maxSize(std::max<qint64>(1, maxSize)), m_maxFiles(std::max(1, maxFiles))
{
}

RotatingFile::~RotatingFile()
{
    close();
}

QString RotatingFile::nameOf(const QString &path, int index)
{
    return index == 0 ? path : path + QLatin1Char('.') + QString::number(index);
}

void RotatingFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int RotatingFile::prepare()
{
    if (m_fd >= 0) {
        struct stat status = {};
        if (fstat(m_fd, &status) != 0)
            return errno;
        // Writes to a file that has been removed succeed and go nowhere.
        if (status.st_nlink == 0) {
            // Closed so that the next call opens the path anew instead of meeting the same removed
            // file.
            close();
            return ENOENT;
        }
        if (status.st_size < m_maxSize)
            return 0;
        close();
        if (const int code = rotate())
            return code;
    }
    const QByteArray name = QFile::encodeName(m_path);
    do {
        m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd < 0 ? errno : 0;
}

int RotatingFile::rotate()
{
    const auto encoded = [this](int index) { return QFile::encodeName(nameOf(m_path, index)); };
    // With m_maxFiles 3, .2 is removed, .1 becomes .2 and the file becomes .1; with 1, the file
    // itself is removed and the loop does nothing. ENOENT is normal until that many files exist.
    if (::unlink(encoded(m_maxFiles - 1).constData()) != 0 && errno != ENOENT)
        return errno;
    // Goes from the oldest down, since rename replaces its target: the other way round, each file
    // would overwrite the next before that had moved.
    for (int index = m_maxFiles - 1; index > 0; --index) {
        if (::rename(encoded(index - 1).constData(), encoded(index).constData()) != 0 && errno != ENOENT)
            return errno;
    }
    return 0;
}
