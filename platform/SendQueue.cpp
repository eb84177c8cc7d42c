#include "SendQueue.h"

#include "SocketError.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Small sends are joined into blocks of up to this size, so that a stream of
// tiny chunks costs neither a block each nor a system call each.
constexpr qsizetype kJoinLimit = 64 * 1024;

// Blocks handed to one sendmsg call.
constexpr int kBlocksPerWrite = 64;

} // namespace

void SendQueue::append(const char *data, qsizetype count)
{
    if (count <= 0)
        return;
    if (!m_blocks.empty() && m_blocks.back().size() + count <= kJoinLimit)
        m_blocks.back().append(data, count);
    else
        m_blocks.emplace_back(data, count);
    m_size += count;
}

void SendQueue::append(const QByteArray &bytes, qsizetype from)
{
    const qsizetype count = bytes.size() - from;
    if (count <= 0)
        return;
    if (from == 0 && count > kJoinLimit) {
        // Large blocks are shared with the caller, not copied.
        m_blocks.push_back(bytes);
        m_size += count;
        return;
    }
    append(bytes.constData() + from, count);
}

void SendQueue::clear()
{
    m_blocks.clear();
    m_head = 0;
    m_size = 0;
}

SendQueue::Flush SendQueue::flush(int fd)
{
    while (!m_blocks.empty()) {
        iovec iov[kBlocksPerWrite];
        int used = 0;
        qsizetype skip = m_head;
        for (auto it = m_blocks.begin(); it != m_blocks.end() && used < kBlocksPerWrite; ++it) {
            iov[used].iov_base = const_cast<char *>(it->constData()) + skip;
            iov[used].iov_len = size_t(it->size() - skip);
            skip = 0;
            ++used;
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(used);

        // MSG_NOSIGNAL: a peer that has gone must give EPIPE, never SIGPIPE.
        const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            switch (ClassifySocketErrno(errno)) {
            case SocketErrno::Interrupted:
                continue;
            case SocketErrno::WouldBlock:
                return Flush::WouldBlock;
            default:
                m_error = errno;
                return Flush::Failed;
            }
        }

        qsizetype left = qsizetype(sent);
        m_size -= left;
        while (left > 0) {
            const qsizetype inFront = m_blocks.front().size() - m_head;
            if (left < inFront) {
                m_head += left;
                break;
            }
            left -= inFront;
            m_blocks.pop_front();
            m_head = 0;
        }
    }
    return Flush::Drained;
}
