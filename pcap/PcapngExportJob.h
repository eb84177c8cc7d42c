#pragma once

#include "ExportOutcome.h"
#include "FileJob.h"
#include "PcapngExportRequest.h"
#include "WriteFaults.h"

#include <QString>

#include <functional>

class BlockWriter;

using PcapngExportOutcome = ExportOutcome;

// Writes a capture's chunks received and sent as a pcapng file of IP
// packets (PcapngBlocks), each source's by its transport: a connection's
// as TCP segments from its handshake to its end (TcpConversation), a
// datagram as one UDP packet (UdpPacket). On a thread of its own: reads
// the capture's files in large blocks and writes in large blocks on a
// second thread (BlockWriter), so that memory holds three blocks whatever
// the capture's size. The file
// appears under its name only once it is complete (QSaveFile): a cancelled
// or failed export leaves nothing behind and an existing file as it was.
// Notes, and empty chunks of a connection, are left out; an empty
// datagram is a packet too. An encrypted connection's stream is the
// records that crossed its descriptor, and the capture's key log goes
// before every packet in Decryption Secrets Blocks, so that a reader
// decrypts it unasked; such a file only its owner may read.
class PcapngExportJob final : public FileJob<PcapngExportOutcome>
{
public:
    using Outcome = PcapngExportOutcome;

    // finished runs on the job's thread when it ends, however it ends.
    PcapngExportJob(PcapngExportRequest request, WriteFaults faults, std::function<void()> finished);
    // Cancels and waits for the thread, which stops within a block.
    ~PcapngExportJob();

    const QString &path() const { return m_request.path; }

private:
    Outcome writeFile();
    bool writePackets(BlockWriter &out);

    PcapngExportRequest m_request;
    WriteFaults m_faults;
};
