#pragma once

#include "LogSaveJob.h"
#include "PcapngExportRequest.h"

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class BlockWriter;

// Writes a capture's chunks received and sent as a pcapng file of TCP
// packets (TcpConversation, PcapngBlocks), on a thread of its own: reads
// the capture's files in large blocks and writes in large blocks on a
// second thread (BlockWriter), so that memory holds three blocks whatever
// the capture's size. The file
// appears under its name only once it is complete (QSaveFile): a cancelled
// or failed export leaves nothing behind and an existing file as it was.
// Notes and empty chunks are left out.
class PcapngExportJob final
{
public:
    enum class Outcome {
        Running,
        Exported,
        Cancelled,
        OpenFailed,
        WriteFailed,
        ReadFailed
    };

    // finished runs on the job's thread when it ends, however it ends.
    PcapngExportJob(PcapngExportRequest request, LogSaveFaults faults, std::function<void()> finished);
    // Cancels and waits for the thread, which stops within a block.
    ~PcapngExportJob();
    PcapngExportJob(const PcapngExportJob &) = delete;
    PcapngExportJob &operator=(const PcapngExportJob &) = delete;

    void cancel() { m_cancelled.store(true); }
    // Progress, in bytes of the capture.
    qint64 done() const { return m_done.load(std::memory_order_relaxed); }
    qint64 total() const { return m_total; }
    // Once finished has run.
    Outcome outcome() const { return m_outcome.load(); }
    int errorCode() const { return m_errorCode; }
    const QString &path() const { return m_request.path; }

private:
    void run();
    Outcome writeFile();
    bool writePackets(BlockWriter &out);

    PcapngExportRequest m_request;
    LogSaveFaults m_faults;
    std::function<void()> m_finished;
    qint64 m_total = 0;
    std::atomic<qint64> m_done{0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<Outcome> m_outcome{Outcome::Running};
    int m_errorCode = 0;
    std::thread m_thread;
};
