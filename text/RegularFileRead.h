#pragma once

#include "Expected.h"

#include <QByteArray>
#include <QString>

// Why a file could not be read: the errno of its open (0 when it opened),
// and the reason in words.
struct UnreadableFile
{
    int code = 0;
    QString reason;
};

// The bytes of the regular file at path, of at most maxBytes. Never blocks:
// a FIFO, a socket or a device (which may never end) is refused without
// reading, and so is a larger file.
Expected<QByteArray, UnreadableFile> ReadRegularFile(const QString &path, qint64 maxBytes);
