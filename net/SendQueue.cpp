#include "SendQueue.h"

#include "ByteTransport.h"
#include "SocketError.h"

#include <algorithm>
#include <sys/uio.h>

namespace {

// Sends up to this size are copied and joined into blocks of up to this
// size, so that a stream of tiny chunks costs neither a block each nor a
// system call each. Larger ones are shared with the caller.
constexpr qsizetype kJoinLimit = 64 * 1024;

// Blocks handed to one sendmsg call.
constexpr int kBlocksPerWrite = 64;

} // namespace

void SendQueue::append(const char *data, qsizetype count)
{
    if (count <= 0)
        return;
    if (!m_blocks.isEmpty() && m_blocks.last().joinable
        && m_blocks.last().bytes.size() - m_blocks.last().from + count <= kJoinLimit) {
        m_blocks.last().bytes.append(data, count);
    } else {
        m_blocks.append(Block{QByteArray(data, count), 0, true});
    }
    m_size += count;
}

void SendQueue::append(const QByteArray &bytes, qsizetype from)
{
    const qsizetype count = bytes.size() - from;
    if (count <= 0)
        return;
    if (count <= kJoinLimit) {
        append(bytes.constData() + from, count);
        return;
    }
    m_blocks.append(Block{bytes, from, false});
    m_size += count;
}

bool SendQueue::leftToSend(const ByteTransport &transport) const
{
    return !isEmpty() || transport.holdsOutput();
}

void SendQueue::clear()
{
    m_blocks = QList<Block>();
    m_size = 0;
}

SendQueue::Flush SendQueue::flush(ByteTransport &transport, qint64 share)
{
    qint64 left = share;
    while (!m_blocks.isEmpty()) {
        if (left <= 0)
            return Flush::WouldBlock;
        iovec iov[kBlocksPerWrite];
        int used = 0;
        qint64 offered = 0;
        for (auto it = m_blocks.begin(); it != m_blocks.end() && used < kBlocksPerWrite && offered < left; ++it) {
            const qint64 length = std::min<qint64>(it->bytes.size() - it->from, left - offered);
            iov[used].iov_base = const_cast<char *>(it->bytes.constData()) + it->from;
            iov[used].iov_len = size_t(length);
            offered += length;
            ++used;
        }
        const qsizetype sent = transport.sendParts(iov, used);
        if (sent < 0) {
            if (ClassifySocketErrno(int(-sent)) == SocketErrno::WouldBlock)
                return Flush::WouldBlock;
            m_error = int(-sent);
            return Flush::Failed;
        }

        left -= sent;
        qsizetype taken = qsizetype(sent);
        m_size -= taken;
        while (taken > 0) {
            Block &front = m_blocks.first();
            const qsizetype inFront = front.bytes.size() - front.from;
            if (taken < inFront) {
                front.from += taken;
                break;
            }
            taken -= inFront;
            m_blocks.removeFirst();
        }
    }
    m_blocks = QList<Block>(); // its capacity too
    // What the stream holds inside goes out before the queue counts as drained.
    if (!transport.holdsOutput())
        return Flush::Drained;
    const int flushed = transport.flushOutput();
    if (flushed >= 0)
        return Flush::Drained;
    if (ClassifySocketErrno(-flushed) == SocketErrno::WouldBlock)
        return Flush::WouldBlock;
    m_error = -flushed;
    return Flush::Failed;
}
