#include "CaptureFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

const QString kLockSuffix = QStringLiteral(".lock");

// A lock held by a running program is never taken as stale for its age:
// only a lock whose program has gone is.
std::unique_ptr<QLockFile> lockFor(const QString &folder)
{
    auto lock = std::make_unique<QLockFile>(folder + kLockSuffix);
    lock->setStaleLockTime(0);
    return lock;
}

// The folders alive, for removeAllNow().
std::mutex g_aliveMutex;
std::vector<CaptureFolder *> g_alive;

} // namespace

QString CaptureFolder::root()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/captures");
}

CaptureFolder::CaptureFolder()
{
    static std::once_flag swept;
    static std::atomic<int> counter{0};
    const QString base = root();
    if (!QDir().mkpath(base))
        return;
    std::call_once(swept, [&] { removeLeftovers(base); });

    const QString name = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    m_path = base + QLatin1Char('/') + name;
    m_lock = lockFor(m_path);
    if (!m_lock->tryLock(0))
        return;
    // Anything by this name is from an earlier run whose process id we now have.
    QDir(m_path).removeRecursively();
    m_valid = QDir().mkpath(m_path);
    const std::lock_guard lock(g_aliveMutex);
    g_alive.push_back(this);
}

CaptureFolder::~CaptureFolder()
{
    {
        const std::lock_guard lock(g_aliveMutex);
        g_alive.erase(std::remove(g_alive.begin(), g_alive.end(), this), g_alive.end());
    }
    remove();
}

void CaptureFolder::removeAllNow()
{
    const std::lock_guard lock(g_aliveMutex);
    for (CaptureFolder *folder : g_alive)
        folder->remove();
}

void CaptureFolder::remove()
{
    if (!m_lock || !m_lock->isLocked())
        return;
    QDir(m_path).removeRecursively();
    m_lock->unlock();
    // Leave no empty folders behind either; rmdir fails while others hold
    // captures or the cache folder holds anything else.
    QDir dir;
    const QString base = root();
    if (dir.rmdir(base))
        dir.rmdir(QFileInfo(base).path());
}

QString CaptureFolder::filePath(const QString &name) const
{
    return m_path + QLatin1Char('/') + name;
}

void CaptureFolder::removeLeftovers(const QString &root)
{
    const QDir dir(root);
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &lockName : dir.entryList({QLatin1Char('*') + kLockSuffix}, QDir::Files)) {
        const QString folder = lockName.chopped(kLockSuffix.size());
        if (!names.contains(folder))
            names.append(folder);
    }
    for (const QString &name : names) {
        const QString folder = dir.filePath(name);
        const auto lock = lockFor(folder);
        // Taken: no lock, or a stale one, which tryLock has removed.
        if (lock->tryLock(0)) {
            QDir(folder).removeRecursively();
            lock->unlock();
        }
    }
}
