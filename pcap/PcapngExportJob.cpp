#include "PcapngExportJob.h"

#include "CaptureBlockReader.h"
#include "PcapngBlocks.h"
#include "TcpConversation.h"

#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Bytes written at a time, and read from the capture at a time: large
// enough that a call's cost disappears next to the disk's.
constexpr qint64 kBlock = 8 * 1024 * 1024;
constexpr qint64 kRecordsAtOnce = 16 * 1024;

} // namespace

// The file being written, through a buffer of a block that packets are
// appended to; every write is checked for a cancel.
class PcapngExportJob::Output final
{
public:
    Output(int fd, const LogSaveFaults &faults, const std::atomic<bool> &cancelled)
        : m_fd(fd), m_faults(faults), m_cancelled(cancelled)
    {
        // A packet at most past the block before it is written.
        m_buffer.reserve(size_t(kBlock + kTcpSegmentMax + 1024));
    }

    std::string &buffer() { return m_buffer; }
    bool maybeFlush() { return qint64(m_buffer.size()) < kBlock || flush(); }
    bool flush()
    {
        // Emptied, the buffer keeps its memory for the next block.
        const bool ok = write(m_buffer.data(), qint64(m_buffer.size()));
        m_buffer.clear();
        return ok;
    }

    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    int errorCode() const { return m_errorCode; }

private:
    bool write(const char *data, qint64 size)
    {
        if (cancelled())
            return false;
        if (m_faults.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.delayMs));
        while (size > 0) {
            qint64 allowed = size;
            if (m_faults.failWith != 0) {
                allowed = std::min(size, m_faults.failAfter - m_written);
                if (allowed <= 0) {
                    m_errorCode = m_faults.failWith;
                    return false;
                }
            }
            const ssize_t done = ::write(m_fd, data, size_t(allowed));
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                m_errorCode = errno;
                return false;
            }
            data += done;
            size -= done;
            m_written += done;
        }
        // The disk starts on each block at once, while the next is made,
        // rather than all of them at the final fdatasync.
        ::sync_file_range(m_fd, m_started, m_written - m_started, SYNC_FILE_RANGE_WRITE);
        m_started = m_written;
        return true;
    }

    int m_fd;
    const LogSaveFaults &m_faults;
    const std::atomic<bool> &m_cancelled;
    std::string m_buffer;
    qint64 m_written = 0;
    qint64 m_started = 0;
    int m_errorCode = 0;
};

PcapngExportJob::PcapngExportJob(PcapngExportRequest request, LogSaveFaults faults, std::function<void()> finished)
    : m_request(std::move(request)), m_faults(faults), m_finished(std::move(finished))
{
    m_total = m_request.capture.size();
    m_thread = std::thread([this] { run(); });
}

PcapngExportJob::~PcapngExportJob()
{
    cancel();
    m_thread.join();
}

void PcapngExportJob::run()
{
    pthread_setname_np(pthread_self(), "pcapng-export");
    m_outcome.store(writeFile());
    m_finished();
}

PcapngExportJob::Outcome PcapngExportJob::writeFile()
{
    Outcome outcome = Outcome::Exported;
    QSaveFile file(m_request.path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        m_errorCode = errno != 0 ? errno : EACCES;
        return Outcome::OpenFailed;
    }
    Output out(int(file.handle()), m_faults, m_cancelled);
    bool ok = writePackets(out) && out.flush();
    // Everything on the disk before the file takes its name, so that a disk
    // that fills up late is still told as a failure.
    if (ok && ::fdatasync(int(file.handle())) != 0) {
        m_errorCode = errno;
        ok = false;
    }
    if (out.cancelled()) {
        outcome = Outcome::Cancelled;
    } else if (!ok) {
        if (m_errorCode == 0)
            m_errorCode = out.errorCode();
        outcome = m_errorCode != 0 ? Outcome::WriteFailed : Outcome::ReadFailed;
    } else {
        errno = 0;
        if (!file.commit()) {
            m_errorCode = errno != 0 ? errno : EIO;
            outcome = Outcome::WriteFailed;
        }
    }
    // Not committed, the file's temporary copy goes with it.
    if (outcome != Outcome::Exported)
        file.cancelWriting();
    return outcome;
}

bool PcapngExportJob::writePackets(Output &out)
{
    const PcapngExportRequest &request = m_request;
    const CaptureSnapshot &capture = request.capture;
    PcapngBlocks::appendFileHeader(out.buffer(), "Kestrova");

    CaptureBlockReader bytes(capture, kBlock);
    std::vector<Capture::Record> records;
    // By source id, made at the source's first chunk.
    std::vector<std::unique_ptr<TcpConversation>> conversations;
    std::vector<TcpConversation::Packet> packets;
    char headers[kTcpPacketHeadersMax];
    for (qint64 first = 0; first < capture.recordCount(); first += qint64(records.size())) {
        records.resize(size_t(std::min(kRecordsAtOnce, capture.recordCount() - first)));
        if (!capture.readRecords(first, records))
            return false;
        for (const Capture::Record &record : records) {
            if (!Capture::isTraffic(record.kind) || record.size == 0)
                continue;
            if (record.source >= conversations.size())
                conversations.resize(size_t(record.source) + 1);
            std::unique_ptr<TcpConversation> &conversation = conversations[record.source];
            if (!conversation) {
                const auto index = qsizetype(record.source);
                conversation =
                    std::make_unique<TcpConversation>(record.source, request.peers.value(index),
                                                      request.locals.value(index), request.connectionsOpenedHere);
            }
            packets.clear();
            const auto direction = record.kind == Capture::Kind::Received ? TcpConversation::Direction::FromPeer
                                                                          : TcpConversation::Direction::ToPeer;
            conversation->chunk(direction, record.timeUs, record.size, packets);
            for (TcpConversation::Packet &packet : packets) {
                TcpSegment &segment = packet.segment;
                if (segment.size > 0) {
                    segment.payload = bytes.bytes(record.offset + packet.chunkOffset, segment.size);
                    if (!segment.payload)
                        return false;
                }
                const int headersSize = WriteTcpPacketHeaders(segment, headers);
                PcapngBlocks::appendPacket(out.buffer(), packet.timeUs, headers, headersSize, segment.payload,
                                           segment.size);
                if (!out.maybeFlush())
                    return false;
            }
            m_done.store(record.offset + record.size, std::memory_order_relaxed);
        }
        if (out.cancelled())
            return false;
    }
    return true;
}
