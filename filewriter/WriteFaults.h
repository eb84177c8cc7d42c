#pragma once

#include <QtGlobal>

// Faults a test can set on a job's writes: a disk that fails every write
// past a number of bytes with an errno code, or that takes this long for
// every write.
struct WriteFaults
{
    int failWith = 0;
    qint64 failAfter = 0;
    int delayMs = 0;
};
