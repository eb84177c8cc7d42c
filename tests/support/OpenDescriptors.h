#pragma once

#include <QDir>

#include <unistd.h>

// How many descriptors the process has open right now.
inline int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// How many of them are sockets: what a connection left open would leak. The
// logs' capture files are opened as the logs first need them, so they are
// not counted here.
inline int openSockets()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && QByteArrayView(target).startsWith("socket:"))
            ++count;
    }
    return count;
}
