#include "PcapngExportJob.h"

#include "BlockWriter.h"
#include "CaptureBlockReader.h"
#include "PcapngBlocks.h"
#include "TcpConversation.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Bytes written at a time, and read from the capture at a time: large
// enough that a call's cost disappears next to the disk's.
constexpr qint64 kBlock = 8 * 1024 * 1024;
constexpr qint64 kRecordsAtOnce = 16 * 1024;

} // namespace

PcapngExportJob::PcapngExportJob(PcapngExportRequest request, WriteFaults faults, std::function<void()> finished)
    : FileJob(std::move(finished)), m_request(std::move(request)), m_faults(faults)
{
    m_total = m_request.capture.size();
    start("pcapng-export", [this] { return writeFile(); });
}

PcapngExportJob::~PcapngExportJob()
{
    stop();
}

PcapngExportJob::Outcome PcapngExportJob::writeFile()
{
    return writeCompleteFile(m_request.path, Outcome::Exported, [this](int fd, int &errorCode) {
        // Done with the file, whatever happened, before it is committed or dropped.
        BlockWriter out(fd, kBlock, m_faults, m_cancelled);
        const bool ok = writePackets(out) && out.finish();
        errorCode = out.errorCode();
        return ok;
    });
}

bool PcapngExportJob::writePackets(BlockWriter &out)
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
