#pragma once

#include <QtGlobal>

// Reads exactly `size` bytes at `offset` of a descriptor with pread, going on
// after short reads and EINTR; false on an error or an early end of file.
// Leaves the descriptor's own position alone, so threads can share it.
bool readAt(int fd, qint64 offset, qint64 size, char *out);
