#pragma once

// Watches every close() of the test program (this header defines close(),
// so include it in one file of a program only) for descriptors of removed
// files under a folder, and counts them by the thread that closed them:
// closing the last descriptor of a removed file is where the kernel frees
// its blocks, which must not happen on the GUI thread for a large capture.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace RemovedFileCloses {

struct State
{
    std::mutex mutex;
    std::string folder; // with a trailing '/'; empty: not watching
    std::atomic<int> onMainThread{0};
    std::atomic<int> elsewhere{0};
};

inline State &state()
{
    static State instance;
    return instance;
}

// Starts counting, from zero, closes of removed files under folder.
inline void watch(const QString &folder)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.folder = (folder + QLatin1Char('/')).toStdString();
    s.onMainThread = 0;
    s.elsewhere = 0;
}

inline void stop()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.folder.clear();
}

inline int onMainThread()
{
    return state().onMainThread.load();
}
inline int elsewhere()
{
    return state().elsewhere.load();
}

inline void note(int fd)
{
    State &s = state();
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 0)
        return;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return;
    target[length] = 0;
    std::lock_guard lock(s.mutex);
    if (s.folder.empty() || std::strncmp(target, s.folder.c_str(), s.folder.size()) != 0)
        return;
    if (::gettid() == ::getpid())
        ++s.onMainThread;
    else
        ++s.elsewhere;
}

} // namespace RemovedFileCloses

extern "C" int close(int fd)
{
    static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "close"));
    RemovedFileCloses::note(fd);
    return next(fd);
}
