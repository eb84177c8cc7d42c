#include "MappedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace {

// Address space set aside for each file: far more than any log, and free
// until pages are mapped into it.
constexpr qint64 kReservation = qint64(1) << 40;
// Under a limit of the process's address space, the share of what the
// limit leaves that a file sets aside: the files opened after it, and the
// rest of the program, find room too.
constexpr qint64 kShareOfLimit = 8;
// Disk blocks are allocated this much at a time.
constexpr qint64 kGrowStep = 64 * 1024 * 1024;
// Pages are dropped this much at a time before unmapping.
constexpr qint64 kDropStep = 8 * 1024 * 1024;

qint64 pageSize()
{
    static const qint64 size = ::sysconf(_SC_PAGESIZE);
    return size;
}

qint64 roundUp(qint64 value, qint64 step)
{
    return (value + step - 1) / step * step;
}

// The process's address space in use, as the kernel counts it against
// RLIMIT_AS: the first field of statm, in pages.
qint64 addressSpaceInUse()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64] = {};
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return size > 0 ? std::strtoll(text, nullptr, 10) * pageSize() : 0;
}

/* How much address space a file sets aside. Reserving counts against
   RLIMIT_AS as much as mapping does: under a limit of 64 GiB (or 1 TiB) a
   terabyte's reservation fails, so a share of what the limit leaves is
   reserved instead, in whole steps of growth; none (0) when not even one
   step is left. */
qint64 reservationSize()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || limit.rlim_cur >= rlim_t(kReservation * kShareOfLimit))
        return kReservation;
    const qint64 left = qint64(limit.rlim_cur) - addressSpaceInUse();
    return std::max<qint64>(left / kShareOfLimit, 0) / kGrowStep * kGrowStep;
}

} // namespace

MappedFile::~MappedFile()
{
    close();
}

MappedFile::MappedFile(MappedFile &&other) noexcept
{
    *this = std::move(other);
}

MappedFile &MappedFile::operator=(MappedFile &&other) noexcept
{
    if (this != &other) {
        close();
        m_path = std::exchange(other.m_path, QString());
        m_fd = std::exchange(other.m_fd, -1);
        m_access = other.m_access;
        m_base = std::exchange(other.m_base, nullptr);
        m_reservation = std::exchange(other.m_reservation, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

bool MappedFile::open(const QString &path, Access access)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    const int flags = access == Access::Read ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int fd = ::open(name.constData(), flags, 0600);
    if (fd < 0)
        return false;
    /* The system may refuse a reservation that the limit allows: strict
       overcommit, or an address space partly taken by a sanitizer's
       shadow. A smaller one, halved down to one step of growth, still
       logs, and the capture says so when its end is reached. */
    void *base = MAP_FAILED;
    qint64 reservation = reservationSize();
    for (; reservation >= kGrowStep; reservation = reservation / 2 / kGrowStep * kGrowStep) {
        base = ::mmap(nullptr, size_t(reservation), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base != MAP_FAILED)
            break;
    }
    if (base == MAP_FAILED) {
        ::close(fd);
        // What failed is the address space, whatever the file's disk holds.
        errno = ENOMEM;
        return false;
    }
    m_path = path;
    m_fd = fd;
    m_access = access;
    m_base = static_cast<char *>(base);
    m_reservation = reservation;
    m_mapped = 0;
    return true;
}

bool MappedFile::mapRange(qint64 from, qint64 to)
{
    if (to > m_reservation) {
        errno = ENOMEM;
        return false;
    }
    const int protection = m_access == Access::Read ? PROT_READ : PROT_READ | PROT_WRITE;
    void *at = ::mmap(m_base + from, size_t(to - from), protection, MAP_SHARED | MAP_FIXED, m_fd, from);
    if (at == MAP_FAILED)
        return false;
    m_mapped = to;
    return true;
}

bool MappedFile::mapTo(qint64 size)
{
    if (size <= m_mapped)
        return true;
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    // The last page may be partly past the end of the file: its tail reads
    // as zeros, and only whole pages past the end would fault.
    const qint64 from = m_mapped / pageSize() * pageSize();
    return mapRange(from, roundUp(size, pageSize()));
}

bool MappedFile::reserve(qint64 size)
{
    if (size <= m_mapped)
        return true;
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const qint64 to = roundUp(size, kGrowStep);
    if (to > m_reservation) {
        errno = ENOMEM;
        return false;
    }
    if (::fallocate(m_fd, 0, m_mapped, to - m_mapped) < 0) {
        if (errno != EOPNOTSUPP)
            return false;
        // A file system that cannot allocate ahead: a sparse file it is.
        if (::ftruncate(m_fd, to) < 0)
            return false;
    }
    return mapRange(m_mapped, to);
}

bool MappedFile::write(qint64 offset, const char *bytes, qint64 size)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    while (size > 0) {
        const ssize_t done = ::pwrite(m_fd, bytes, size_t(size), off_t(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += done;
        offset += done;
        size -= done;
    }
    return true;
}

void MappedFile::close()
{
    if (m_base) {
        /* Unmapping holds the process's memory map locked for as long as it
           takes to drop every page mapped, which for a large file stops the
           other threads' mmap calls and thread starts meanwhile. Dropped a
           step at a time first, which needs the lock only to read. */
        for (qint64 at = 0; at < m_mapped; at += kDropStep)
            ::madvise(m_base + at, size_t(std::min(kDropStep, m_mapped - at)), MADV_DONTNEED);
        ::munmap(m_base, size_t(m_reservation));
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_base = nullptr;
    m_fd = -1;
    m_reservation = 0;
    m_mapped = 0;
}

void MappedFile::remove()
{
    close();
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    m_path.clear();
}
