#include "CaptureWriter.h"

#include "CaptureFolder.h"

#include <QDirIterator>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// Strings and bytes taken from the queue for one writev.
constexpr size_t kBatchStrings = IOV_MAX;
constexpr qint64 kBatchBytes = 8 * 1024 * 1024;
// Bytes that wake an idle writer at once; fewer wait for a kick.
constexpr qint64 kWakeBytes = 256 * 1024;
// How often the free space of the disk is looked at.
constexpr qint64 kSpaceCheckBytes = 64 * 1024 * 1024;

} // namespace

qint64 CaptureWriterSettings::bytesFree(const QString &path) const
{
    if (const qint64 size = diskSize.load()) {
        // The test disk's free space is its size less every file under the captures' root, so the
        // result turns negative once they outgrow it.
        qint64 used = 0;
        QDirIterator files(CaptureFolder::root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            used += files.nextFileInfo().size();
        return size - used;
    }
    // A path whose storage cannot be examined counts as unlimited: the floor then stops nothing,
    // and a full disk shows up as an error of writev.
    const QStorageInfo storage(path);
    return storage.isValid() ? storage.bytesAvailable() : std::numeric_limits<qint64>::max();
}

CaptureWriter::CaptureWriter(int fd, const QString &path, std::shared_ptr<CaptureWriterSettings> settings,
                             std::function<void()> caughtUp, std::function<void(int)> failed)
    : m_fd(fd), m_path(path), m_settings(std::move(settings)), m_caughtUp(std::move(caughtUp)),
      m_failed(std::move(failed)), m_sinceSpaceCheck(kSpaceCheckBytes)
{
}

CaptureWriter::~CaptureWriter()
{
    abandon();
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
}

bool CaptureWriter::push(QByteArray bytes)
{
    const qint64 size = bytes.size();
    bool wake = false;
    bool waiting = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_abandoned || m_failedAlready)
            return false;
        m_queue.push_back(std::move(bytes));
        m_queued += size;
        // A writer at work takes the whole queue when it next looks.
        wake = m_idle && m_queued >= kWakeBytes;
        waiting = m_idle && !wake;
    }
    // The thread starts with the first bytes: a capture that logs nothing
    // keeps none. It counts as idle until then, so these bytes wait for
    // the same wake or kick as any.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    if (wake)
        m_wake.notify_one();
    return waiting;
}

void CaptureWriter::kick()
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        wake = m_idle && !m_queue.empty();
        // Kept as state because the wait's predicate would otherwise send the thread back to sleep
        // with fewer than kWakeBytes queued.
        m_kicked = wake;
    }
    if (wake)
        m_wake.notify_one();
}

bool CaptureWriter::isBehind()
{
    std::lock_guard lock(m_mutex);
    if (m_queued <= m_settings->highWater.load())
        return false;
    // Set under the same lock as the comparison, so the queue cannot fall to the low mark in
    // between and leave the caller waiting for a callback.
    m_waitedFor = true;
    return true;
}

void CaptureWriter::abandon()
{
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_wake.notify_one();
}

void CaptureWriter::run()
{
    // Named so that a profile tells its time from the GUI thread's.
    pthread_setname_np(pthread_self(), "capture-writer");
    std::deque<QByteArray> batch;
    bool awake = false;
    for (;;) {
        qint64 batchBytes = 0;
        {
            std::unique_lock lock(m_mutex);
            // Awake already, the writer takes whatever is queued; idle, it
            // waits for enough bytes or a kick.
            if (m_queue.empty() || !awake) {
                m_idle = true;
                m_wake.wait(lock, [this] { return m_abandoned || m_queued >= kWakeBytes || m_kicked; });
                m_kicked = false;
                m_idle = false;
            }
            if (m_abandoned)
                break;
            // The byte limit is tested before a string is taken, so a batch may pass it by its
            // last string, and one larger than the limit still goes out.
            while (!m_queue.empty() && batch.size() < kBatchStrings && batchBytes < kBatchBytes) {
                batchBytes += m_queue.front().size();
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }

        int code = 0;
        // Runs without the lock, so push() never waits for the disk.
        const bool ok = writeBatch(batch, code);
        awake = true;
        batch.clear();

        bool tellCaughtUp = false;
        bool tellFailed = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_abandoned)
                break;
            m_queued -= batchBytes;
            if (!ok) {
                m_failedAlready = true;
                m_queue.clear();
                m_queued = 0;
                tellFailed = true;
            }
            // A failure has zeroed the count, so a producer held back by isBehind() hears of it
            // here too, after m_failed.
            if (m_waitedFor && m_queued <= m_settings->lowWater.load()) {
                m_waitedFor = false;
                tellCaughtUp = true;
            }
        }
        // Both callbacks run with the lock released, so they can call push() or isBehind() without
        // a deadlock.
        if (tellFailed)
            m_failed(code);
        if (tellCaughtUp)
            m_caughtUp();
        if (!ok)
            break;
    }
    // Freed here, never on the thread that gave up on the writer.
    std::lock_guard lock(m_mutex);
    m_queue.clear();
    m_queued = 0;
}

bool CaptureWriter::hasRoom(qint64 coming, int &code)
{
    m_sinceSpaceCheck += coming;
    if (m_sinceSpaceCheck < kSpaceCheckBytes)
        return true;
    m_sinceSpaceCheck = 0;
    // The coming bytes are not on the disk yet, so they are taken off first: with a floor of 1 GiB
    // and 5 MiB more than that free, a batch of 8 MiB is refused.
    if (m_settings->bytesFree(m_path) - coming < m_settings->freeSpaceFloor.load()) {
        code = ENOSPC;
        return false;
    }
    return true;
}

bool CaptureWriter::writeBatch(std::deque<QByteArray> &batch, int &code)
{
    if (const int delay = m_settings->writeDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if ((code = m_settings->failWith.load()) != 0)
        return false;

    qint64 total = 0;
    std::vector<iovec> pieces;
    pieces.reserve(batch.size());
    for (const QByteArray &bytes : batch) {
        if (bytes.isEmpty())
            continue;
        // The pieces point into the batch's strings, which must stay unchanged until the loop
        // ends. writev only reads them, hence the const_cast.
        pieces.push_back({const_cast<char *>(bytes.constData()), size_t(bytes.size())});
        total += bytes.size();
    }
    if (!hasRoom(total, code))
        return false;

    size_t first = 0;
    while (first < pieces.size()) {
        const ssize_t done = ::writev(m_fd, pieces.data() + first, int(pieces.size() - first));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            return false;
        }
        // Advanced after each call, so the offset is right even when a later call of the same
        // batch fails.
        m_written.fetch_add(done, std::memory_order_release);
        // Steps past what went out; a piece written in part keeps its rest.
        size_t left = size_t(done);
        // With pieces of 100 and 50 bytes and 120 written, the first is passed and 20 are left:
        // the second then starts 20 bytes on, with 30 to go.
        while (first < pieces.size() && left >= pieces[first].iov_len) {
            left -= pieces[first].iov_len;
            ++first;
        }
        if (left > 0) {
            pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return true;
}
