#pragma once

#include <QByteArray>
#include <QFile>

// What the process holds of anonymous memory (the heap), from the
// kernel's own count; -1 when it cannot be read.
inline qint64 anonymousMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}
