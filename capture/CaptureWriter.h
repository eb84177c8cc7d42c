#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// How a capture's writers behave, shared by every writer of a capture:
// the free space kept for the rest of the system, the queue's marks, and
// the faults a test can set (a disk that is slow, one that fails, or one
// that is small).
struct CaptureWriterSettings
{
    // Free space for the user on the file system that holds path.
    qint64 bytesFree(const QString &path) const;

    std::atomic<qint64> freeSpaceFloor{qint64(1) << 30};
    // Queued bytes above which the caller should stop producing, and the
    // level at which it hears that it may go on.
    std::atomic<qint64> highWater{64 * 1024 * 1024};
    std::atomic<qint64> lowWater{16 * 1024 * 1024};
    std::atomic<int> writeDelayMs{0};
    std::atomic<int> failWith{0};
    // A disk of this size, holding nothing but the files of the captures
    // (0: the real disk).
    std::atomic<qint64> diskSize{0};
};

// Appends byte strings to a file on a thread of its own, started by the
// first push(); the writer is used from one thread. Handing a string
// over shares it (no copy) and never waits for the disk; the queue it
// builds up is what tells the caller to slow down.
class CaptureWriter final
{
public:
    // Both callbacks run on the writer's thread. caughtUp: the queue has
    // fallen to the low mark after someone found it behind; failed: the
    // write failed with an errno code, and the writer has stopped.
    CaptureWriter(int fd, const QString &path, std::shared_ptr<CaptureWriterSettings> settings,
                  std::function<void()> caughtUp, std::function<void(int code)> failed);
    // Waits for the write in progress, if any; the queue is dropped.
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Queues bytes; wakes the writer only once enough are queued, so that
    // small chunks cost no thread switch each. Returns whether bytes are
    // left waiting for a kick().
    bool push(QByteArray bytes);
    // Wakes the writer for whatever is queued.
    void kick();
    // Bytes on their way to the file so far, in order: all before this offset are there.
    qint64 written() const { return m_written.load(std::memory_order_acquire); }
    // Whether more than the high mark is queued; if so, caughtUp comes later.
    bool isBehind();
    // Drops the queue and lets the thread end after the write in progress,
    // without a callback; returns at once.
    void abandon();

private:
    void run();
    bool writeBatch(std::deque<QByteArray> &batch, int &code);
    bool hasRoom(qint64 coming, int &code);

    int m_fd;
    QString m_path;
    std::shared_ptr<CaptureWriterSettings> m_settings;
    std::function<void()> m_caughtUp;
    std::function<void(int)> m_failed;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_queue;
    qint64 m_queued = 0;
    bool m_waitedFor = false;
    // The thread waits for the queue to fill; so it counts from its start,
    // before it first gets to wait.
    bool m_idle = true;
    bool m_kicked = false;
    bool m_abandoned = false;
    bool m_failedAlready = false;

    std::atomic<qint64> m_written{0};
    qint64 m_sinceSpaceCheck = 0;
    std::thread m_thread;
};
