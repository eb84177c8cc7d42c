#include "DescriptorLimit.h"

#include <QDir>

#include <algorithm>

#include <sys/resource.h>

namespace {

constexpr std::uint64_t kFleet = 100000;
// Capture files, the spare descriptor for EMFILE, the window's own.
constexpr std::uint64_t kKeptForFiles = 64;

} // namespace

QString DescriptorLimitNote(std::uint64_t limit, int open)
{
    const std::uint64_t used = std::uint64_t(std::max(open, 0)) + kKeptForFiles;
    const std::uint64_t connections = limit > used ? limit - used : 0;
    if (connections >= kFleet)
        return QString();
    return QStringLiteral("Descriptor limit %1 (the hard limit): about %2 connections can be held at once")
        .arg(limit)
        .arg(connections);
}

void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return;
    const int open =
        int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    const QString note = DescriptorLimitNote(limit.rlim_cur, open);
    if (!note.isEmpty())
        qInfo("%s", qPrintable(note));
}
