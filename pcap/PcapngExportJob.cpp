#include "PcapngExportJob.h"

#include "BlockWriter.h"
#include "CaptureBlockReader.h"
#include "CaptureKeyLog.h"
#include "PcapngBlocks.h"
#include "SourceEnds.h"
#include "TcpConversation.h"
#include "UdpPacket.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Bytes written at a time, and read from the capture at a time: large
// enough that a call's cost disappears next to the disk's.
constexpr qint64 kBlock = 8 * 1024 * 1024;
constexpr qint64 kRecordsAtOnce = 16 * 1024;
// Key-log lines are written in blocks of about this size.
constexpr qint64 kSecretsBlock = 1024 * 1024;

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
        // A file with the secrets of encrypted connections is for the
        // user's eyes alone, as the key log is.
        if (m_request.capture.keyLogLineCount() > 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            errorCode = errno;
            return false;
        }
        // Done with the file, whatever happened, before it is committed or dropped.
        BlockWriter out(fd, kBlock, m_faults, m_cancelled);
        const bool ok = writePackets(out) && out.finish();
        errorCode = out.errorCode();
        return ok;
    });
}

namespace {

// Turns a capture's records and connection steps into packets, each source
// by its own transport: a connection's as TCP segments (TcpConversation),
// each datagram as one UDP packet.
class PacketMaker final
{
public:
    PacketMaker(const PcapngExportRequest &request, BlockWriter &out)
        : m_request(request), m_out(out), m_bytes(request.capture, kBlock)
    {
    }

    // False when the capture cannot be read or the file written.
    bool traffic(const Capture::Record &record);
    bool connectionStep(const Capture::ConnectionEvent &event);

private:
    struct Source
    {
        Capture::Transport transport = Capture::Transport::Tcp;
        bool wire = false; // its wire records are its stream
        SourceEnds ends;
        // A connection's, while the export follows it.
        std::unique_ptr<TcpConversation> connection;
        bool openedHere = false;
    };
    Source &sourceOf(quint32 id);
    TcpConversation &connectionOf(Source &source);
    bool datagram(const Source &source, const Capture::Record &record);
    // Writes m_packets, their payloads from the chunk at chunkOffset.
    bool writeSegments(qint64 chunkOffset);
    bool append(qint64 timeUs, const char *headers, int headersSize, const char *payload, qint64 size);

    const PcapngExportRequest &m_request;
    BlockWriter &m_out;
    CaptureBlockReader m_bytes;
    // By source id, made at the source's first record or step.
    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<TcpConversation::Packet> m_packets;
};

PacketMaker::Source &PacketMaker::sourceOf(quint32 id)
{
    if (id >= m_sources.size())
        m_sources.resize(size_t(id) + 1);
    std::unique_ptr<Source> &source = m_sources[id];
    if (!source) {
        const auto index = qsizetype(id);
        source = std::make_unique<Source>();
        if (id < m_request.transports.size())
            source->transport = m_request.transports[id];
        source->openedHere =
            id < m_request.openedHere.size() ? bool(m_request.openedHere[id]) : m_request.connectionsOpenedHere;
        source->wire = id < m_request.wireSources.size() && m_request.wireSources[id];
        source->ends = SourceEnds::of(id, m_request.peers.value(index), m_request.locals.value(index));
    }
    return *source;
}

TcpConversation &PacketMaker::connectionOf(Source &source)
{
    if (!source.connection)
        source.connection = std::make_unique<TcpConversation>(source.ends, source.openedHere);
    return *source.connection;
}

bool PacketMaker::traffic(const Capture::Record &record)
{
    Source &source = sourceOf(record.source);
    // An encrypted connection's stream is its records, not the bytes
    // they decrypt to.
    if (source.wire != Capture::isWire(record.kind))
        return true;
    if (source.transport == Capture::Transport::Udp)
        return datagram(source, record);
    // An empty chunk carried nothing over a stream.
    if (record.size == 0)
        return true;
    m_packets.clear();
    const bool received = record.kind == Capture::Kind::Received || record.kind == Capture::Kind::WireReceived;
    const auto direction = received ? TcpConversation::Direction::FromPeer : TcpConversation::Direction::ToPeer;
    connectionOf(source).chunk(direction, record.timeUs, record.size, m_packets);
    return writeSegments(record.offset);
}

bool PacketMaker::connectionStep(const Capture::ConnectionEvent &event)
{
    Source &source = sourceOf(event.source);
    if (source.transport != Capture::Transport::Tcp)
        return true;
    TcpConversation &connection = connectionOf(source);
    m_packets.clear();
    using Step = Capture::ConnectionStep;
    using Direction = TcpConversation::Direction;
    switch (event.step) {
    case Step::Opened:
        // A connection made again on the same ends starts anew.
        if (connection.isOpen())
            connection.reset(Direction::FromPeer, event.timeUs, m_packets);
        connection.open(event.timeUs, m_packets);
        break;
    case Step::ClosedByPeer:
        connection.close(Direction::FromPeer, event.timeUs, m_packets);
        break;
    case Step::ClosedHere:
        connection.close(Direction::ToPeer, event.timeUs, m_packets);
        break;
    case Step::Reset:
        // What this end sees of a connection broken under it is the peer's reset.
        connection.reset(Direction::FromPeer, event.timeUs, m_packets);
        break;
    }
    return writeSegments(0);
}

bool PacketMaker::datagram(const Source &source, const Capture::Record &record)
{
    UdpDatagram datagram;
    const bool received = record.kind == Capture::Kind::Received;
    datagram.from = received ? source.ends.peer : source.ends.local;
    datagram.to = received ? source.ends.local : source.ends.peer;
    // A datagram is one record: no larger than a datagram's headers allow.
    datagram.size = std::min(record.size, kUdpPayloadMax);
    if (datagram.size > 0) {
        datagram.payload = m_bytes.bytes(record.offset, datagram.size);
        if (!datagram.payload)
            return false;
    }
    char headers[kUdpPacketHeadersMax];
    const int headersSize = WriteUdpPacketHeaders(datagram, headers);
    return append(record.timeUs, headers, headersSize, datagram.payload, datagram.size);
}

bool PacketMaker::writeSegments(qint64 chunkOffset)
{
    char headers[kTcpPacketHeadersMax];
    for (TcpConversation::Packet &packet : m_packets) {
        TcpSegment &segment = packet.segment;
        if (segment.size > 0) {
            segment.payload = m_bytes.bytes(chunkOffset + packet.chunkOffset, segment.size);
            if (!segment.payload)
                return false;
        }
        const int headersSize = WriteTcpPacketHeaders(segment, headers);
        if (!append(packet.timeUs, headers, headersSize, segment.payload, segment.size))
            return false;
    }
    return true;
}

bool PacketMaker::append(qint64 timeUs, const char *headers, int headersSize, const char *payload, qint64 size)
{
    PcapngBlocks::appendPacket(m_out.buffer(), std::max<qint64>(0, timeUs), headers, headersSize, payload, size);
    return m_out.maybeFlush();
}

} // namespace

bool PcapngExportJob::writePackets(BlockWriter &out)
{
    const CaptureSnapshot &capture = m_request.capture;
    const std::vector<Capture::ConnectionEvent> &steps = m_request.connections;
    PcapngBlocks::appendFileHeader(out.buffer(), "Kestrova");
    // The secrets first, before any packet they decrypt.
    const bool secretsRead = ReadCaptureKeyLog(capture, kSecretsBlock, [&out](const std::string &lines) {
        PcapngBlocks::appendDecryptionSecrets(out.buffer(), PcapngBlocks::kSecretsTlsKeyLog, lines.data(),
                                              qint64(lines.size()));
        return out.maybeFlush();
    });
    if (!secretsRead)
        return false;

    PacketMaker maker(m_request, out);
    std::vector<Capture::Record> records;
    size_t step = 0;
    // The steps noted before the record at position, in their order.
    const auto stepsBefore = [&](qint64 position) {
        for (; step < steps.size() && steps[step].position <= position; ++step) {
            if (!maker.connectionStep(steps[step]))
                return false;
        }
        return true;
    };
    for (qint64 first = 0; first < capture.recordCount(); first += qint64(records.size())) {
        records.resize(size_t(std::min(kRecordsAtOnce, capture.recordCount() - first)));
        if (!capture.readRecords(first, records))
            return false;
        for (size_t i = 0; i < records.size(); ++i) {
            const Capture::Record &record = records[i];
            if (!stepsBefore(first + qint64(i)))
                return false;
            if (!Capture::isTraffic(record.kind) && !Capture::isWire(record.kind))
                continue;
            if (!maker.traffic(record))
                return false;
            m_done.store(record.offset + record.size, std::memory_order_relaxed);
        }
        if (out.cancelled())
            return false;
    }
    return stepsBefore(capture.recordCount());
}
