/*
 * Sends out a closing connection's queue while reading and dropping what the peer sends. The
 * object owns itself: start() creates it on the heap, and socketReady() or the timer ends it
 * through finish(). An emptied queue leads to shutDownSending(), after which the peer's end of
 * stream, an error or the time limit ends the wait.
 */
#include "LingeringClose.h"

#include "SocketError.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

void LingeringClose::start(std::shared_ptr<SocketLoop> loop, int fd, SendQueue &&queue)
{
    auto *closing = new LingeringClose(std::move(loop), fd, std::move(queue));
    // A zero key means there is no watch, so no socket event would come to drive the queue.
    if (closing->m_key == 0)
        closing->finish();
}

LingeringClose::LingeringClose(std::shared_ptr<SocketLoop> loop, int fd, SendQueue &&queue)
    : m_loop(std::move(loop)), m_fd(fd), m_queue(std::move(queue))
{
    m_key = m_loop->watch(m_fd, EPOLLOUT | EPOLLIN | EPOLLRDHUP, this);
    m_timeLimit.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, &LingeringClose::finish);
    m_timeLimit.start(TimeLimitMs);
}

LingeringClose::~LingeringClose()
{
    // The watch goes before the descriptor is closed, since the system may give the same number to
    // a new socket at once.
    if (m_key != 0)
        m_loop->unwatch(m_key, m_fd);
    ::close(m_fd);
}

void LingeringClose::socketReady(std::uint32_t events)
{
    if (events & EPOLLERR) {
        finish();
        return;
    }
    if (events & EPOLLIN) {
        char discard[16384];
        ssize_t got;
        do {
            got = ::recv(m_fd, discard, sizeof discard, MSG_DONTWAIT);
        } while (got < 0 && ClassifySocketErrno(errno) == SocketErrno::Interrupted);
        const bool peerDone = got == 0 || (got < 0 && ClassifySocketErrno(errno) != SocketErrno::WouldBlock);
        if (peerDone && !m_queue.isEmpty()) {
            // The peer has stopped sending; it may still read what is queued.
            m_loop->modify(m_key, m_fd, EPOLLOUT);
        } else if (peerDone) {
            finish();
            return;
        }
    }
    if ((events & EPOLLOUT) && !m_queue.isEmpty()) {
        switch (m_queue.flush(m_fd)) {
        case SendQueue::Flush::Drained:
            shutDownSending();
            break;
        case SendQueue::Flush::Failed:
            finish();
            break;
        case SendQueue::Flush::WouldBlock:
            break;
        }
    }
}

void LingeringClose::shutDownSending()
{
    ::shutdown(m_fd, SHUT_WR);
    if (!m_loop->modify(m_key, m_fd, EPOLLIN | EPOLLRDHUP))
        finish();
}

void LingeringClose::finish()
{
    m_timeLimit.stop();
    // socketReady() or the timer's signal may still be running on this object, so the deletion
    // waits for the event loop.
    deleteLater();
}
