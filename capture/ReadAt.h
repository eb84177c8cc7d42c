#pragma once

#include <QtGlobal>

#include <memory>

class QString;

// A descriptor of its own on a file, opened for reading front to back and
// closed when the last copy goes: a snapshot keeps reading a file that has
// since been removed or grown. Null when the file cannot be opened. The
// last copy of a removed file's descriptor is closed on a thread of its own.
using ReadDescriptor = std::shared_ptr<const int>;
ReadDescriptor openForReading(const QString &path);

// Reads exactly `size` bytes at `offset` of a descriptor with pread, going on
// after short reads and EINTR; false on an error or an early end of file.
// Leaves the descriptor's own position alone, so threads can share it.
bool readAt(int fd, qint64 offset, qint64 size, char *out);
