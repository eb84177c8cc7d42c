#pragma once

#include <QString>
#include <QtGlobal>

// A file seen through one stretch of address space reserved when it is
// opened, so that the mapping grows with the file and never moves: a pointer
// into it stays valid while the file is open. The stretch is a terabyte, or
// under a limit of the process's address space a share of what it leaves;
// the file can be mapped no further (ENOMEM). Pages are the file's own, in
// the system's page cache: they count as file-backed memory, which the
// system may drop at any time, never as the program's anonymous memory.
//
// Growing costs one mmap call a step, never a copy.
class MappedFile final
{
public:
    enum class Access {
        Read,
        ReadWrite
    };

    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile &&other) noexcept;
    MappedFile &operator=(MappedFile &&other) noexcept;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // Opens (ReadWrite: creates) the file and reserves its address space;
    // false with errno set on failure, ENOMEM when the address space has
    // no room for the reservation.
    bool open(const QString &path, Access access);
    bool isOpen() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }

    // Maps the file up to at least `size` bytes, which it must hold already.
    bool mapTo(qint64 size);
    // ReadWrite access: makes room for `size` bytes, allocating disk blocks
    // in large steps so that writing through the mapping can never meet a
    // full disk; false with errno set (ENOSPC) when the disk has no room.
    bool reserve(qint64 size);

    // ReadWrite access: writes bytes at an offset of the file, as a write
    // call does (never through the mapping); false with errno set.
    bool write(qint64 offset, const char *bytes, qint64 size);

    qint64 mapped() const { return m_mapped; }
    // The bytes the file can be mapped up to.
    qint64 capacity() const { return m_reservation; }
    const char *data() const { return m_base; }
    char *data() { return m_base; }

    // Unmaps and closes; the file itself stays.
    void close();
    // Unmaps, closes and removes the file.
    void remove();

private:
    bool mapRange(qint64 from, qint64 to);

    QString m_path;
    int m_fd = -1;
    Access m_access = Access::Read;
    char *m_base = nullptr;
    qint64 m_reservation = 0;
    qint64 m_mapped = 0;
};
