#pragma once

#include <QDir>

// How many descriptors the process has open right now.
inline int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}
