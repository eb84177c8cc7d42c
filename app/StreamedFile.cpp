#include "StreamedFile.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

StreamedFile::StreamedFile(QObject *parent) : QObject(parent) {}

StreamedFile::~StreamedFile()
{
    close();
}

bool StreamedFile::open(const QString &path)
{
    close();
    m_atEnd = false;
    m_error = 0;
    /* QFile opens a FIFO with a blocking open(), which waits for a writer,
       and reads until its buffer is full: O_NONBLOCK returns at once and
       makes each read take what is there. Regular files ignore it. */
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    m_readable = false;
    struct stat status = {};
    if (::fstat(m_fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        m_error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        close();
        return false;
    }
    m_knownSize = S_ISREG(status.st_mode) && status.st_size > 0 ? qint64(status.st_size) : -1;
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        m_notifier->setEnabled(false);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            m_notifier->setEnabled(false);
            m_readable = true;
            emit readable();
        });
    }
    return true;
}

void StreamedFile::close()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_knownSize = -1;
}

QByteArray StreamedFile::read(qint64 most)
{
    if (m_fd < 0 || m_atEnd || m_error != 0 || most <= 0)
        return {};
    /* A FIFO without a writer reads as its end: such kinds are read only
       once the system says they are readable (data, or a writer that has
       closed), and the end is believed then. */
    if (m_notifier && !m_readable) {
        m_notifier->setEnabled(true);
        return {};
    }
    QByteArray bytes(qsizetype(most), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(m_fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n > 0) {
            got += qsizetype(n);
        } else if (n == 0) {
            // A FIFO's end: its last writer has closed (a FIFO that never had
            // one is not readable, so it is not read).
            m_atEnd = true;
            break;
        } else if (errno != EINTR) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_readable = false;
                if (got == 0 && m_notifier)
                    m_notifier->setEnabled(true);
            } else {
                // Bytes read before the failure still count; it shows at the next read.
                m_error = errno;
            }
            break;
        }
    }
    bytes.resize(got);
    // A few bytes from a slow writer need not hold a whole block.
    if (got < bytes.capacity() / 2)
        bytes.squeeze();
    return bytes;
}

QString StreamedFile::errorText() const
{
    return QString::fromLocal8Bit(std::strerror(m_error));
}
