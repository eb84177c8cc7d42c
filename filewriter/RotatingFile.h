#pragma once

#include <QString>
#include <QtGlobal>

// A file that is appended to until it reaches a size, then moved aside
// for a new one: the file keeps its name, the ones before it are the name
// with .1 (the newest), .2 and so on, and the oldest beyond the count kept
// is removed. Used by one thread at a time; every call may wait on the disk.
class RotatingFile final
{
public:
    RotatingFile(QString path, qint64 maxSize, int maxFiles);
    ~RotatingFile();
    RotatingFile(const RotatingFile &) = delete;
    RotatingFile &operator=(const RotatingFile &) = delete;

    // Opens the file to append to, first moving it aside once it has
    // reached the size. 0, or the errno code of what failed; ENOENT also
    // when the file open has been removed, folder and all.
    int prepare();
    // Valid after prepare() returned 0.
    int fd() const { return m_fd; }
    // The name of the file index files back: 0 is the file itself.
    static QString nameOf(const QString &path, int index);

private:
    void close();
    int rotate();

    const QString m_path;
    const qint64 m_maxSize;
    const int m_maxFiles;
    int m_fd = -1;
};
