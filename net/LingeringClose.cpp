/*
 * Sends out what a closed connection still had queued, then waits for the peer to finish. Each
 * object enters itself in a per-thread list and is driven by loop events, which flush the queue
 * and discard input. Once the queue has drained, sending is shut down, and the end comes with the
 * peer's close, with a delivery check during a drain, or with the time limit. These endings meet
 * in finish(), which counts a loss and schedules the deletion; the destructor leaves the list and,
 * as the last one, stops a running drain.
 */
#include "LingeringClose.h"

#include "SocketError.h"

#include <QEventLoop>

#include <algorithm>
#include <sys/epoll.h>
#include <sys/uio.h>
#include <vector>

namespace {

// How often, while the program ends, a drained connection asks whether its
// peer has acknowledged every byte.
constexpr int kDeliveryCheckMs = 20;

thread_local std::vector<LingeringClose *> t_lingering;
thread_local QEventLoop *t_drainLoop = nullptr;
// Connections of this thread that have ended without their peers having
// taken every byte.
thread_local quint64 t_lost = 0;

} // namespace

void LingeringClose::start(std::shared_ptr<SocketLoop> loop, std::unique_ptr<ByteTransport> transport,
                           SendQueue &&queue)
{
    auto *closing = new LingeringClose(std::move(loop), std::move(transport), std::move(queue));
    // Key 0 means the loop did not take the descriptor: no event would ever move the queue, so the
    // connection ends at once.
    if (closing->m_key == 0)
        closing->finishWithReset();
}

int LingeringClose::pending()
{
    return int(t_lingering.size());
}

quint64 LingeringClose::undeliveredCount()
{
    return t_lost;
}

void LingeringClose::drainAll()
{
    if (t_lingering.empty())
        return;
    QEventLoop loop;
    t_drainLoop = &loop;
    // Once the program ends, a connection that has handed every byte to the
    // system is done as soon as its peer has acknowledged them all.
    for (LingeringClose *closing : t_lingering)
        closing->checkDelivered();
    // Connections finished just above are still in the list, since their deletion waits for this
    // loop to run; the last destructor quits it.
    if (!t_lingering.empty())
        loop.exec();
    t_drainLoop = nullptr;
}

void LingeringClose::abortAll()
{
    // A copy, because each delete removes its entry from t_lingering.
    const std::vector<LingeringClose *> all = t_lingering;
    for (LingeringClose *closing : all) {
        if (closing->undelivered())
            closing->finishWithReset();
        delete closing;
    }
}

LingeringClose::LingeringClose(std::shared_ptr<SocketLoop> loop, std::unique_ptr<ByteTransport> transport,
                               SendQueue &&queue)
    : m_loop(std::move(loop)), m_transport(std::move(transport)), m_queue(std::move(queue))
{
    t_lingering.push_back(this);
    // Input is watched from the start, so that what the peer sends is read and dropped while the
    // queue is still going out.
    m_key = m_loop->watch(m_transport->descriptor(), EPOLLOUT | EPOLLIN | EPOLLRDHUP, this);
    m_timeLimit.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, &LingeringClose::timeLimitPassed);
    m_timeLimit.start(TimeLimitMs);
    m_deliveryCheck.setInterval(kDeliveryCheckMs);
    connect(&m_deliveryCheck, &QTimer::timeout, this, &LingeringClose::checkDelivered);
}

LingeringClose::~LingeringClose()
{
    // unwatch() needs the descriptor, so the transport is let go only afterwards.
    if (m_key != 0)
        m_loop->unwatch(m_key, m_transport->descriptor());
    m_transport.reset();
    t_lingering.erase(std::remove(t_lingering.begin(), t_lingering.end(), this), t_lingering.end());
    if (t_lingering.empty() && t_drainLoop)
        t_drainLoop->quit();
}

void LingeringClose::socketReady(std::uint32_t events)
{
    // An event can still arrive between finish() and the deferred deletion.
    if (m_finished)
        return;
    if (events & EPOLLERR) {
        finishFailed();
        return;
    }
    if (events & EPOLLIN) {
        char discard[16384];
        iovec part{discard, sizeof discard};
        const qsizetype got = m_transport->receive(&part, 1);
        // 0 is the end of the peer's stream; a negative count is a negated errno, such as
        // -ECONNRESET, and any but would-block ends the receiving.
        const bool peerDone = got == 0 || (got < 0 && ClassifySocketErrno(int(-got)) != SocketErrno::WouldBlock);
        // While bytes are queued only EPOLLOUT stays watched; shutDownSending() turns input back
        // on, and the ended stream is then met with an empty queue.
        if (peerDone && !m_queue.isEmpty()) {
            // The peer has stopped sending; it may still read what is queued.
            m_loop->modify(m_key, m_transport->descriptor(), EPOLLOUT);
        } else if (peerDone && got < 0) {
            finishFailed();
            return;
        } else if (peerDone) {
            // What the system still holds goes out after the close, unless
            // the peer has gone altogether: counted as lost.
            m_lost = undelivered();
            finish();
            return;
        }
    }
    if ((events & EPOLLOUT) && !m_queue.isEmpty()) {
        switch (m_queue.flush(*m_transport)) {
        case SendQueue::Flush::Drained:
            shutDownSending();
            break;
        case SendQueue::Flush::Failed:
            finishFailed();
            break;
        case SendQueue::Flush::WouldBlock:
            break;
        }
    }
}

void LingeringClose::shutDownSending()
{
    m_transport->shutDownSending();
    m_sendingShutDown = true;
    if (!m_loop->modify(m_key, m_transport->descriptor(), EPOLLIN | EPOLLRDHUP)) {
        finishFailed();
        return;
    }
    // Outside a drain the connection waits for its peer to close; during one, the acknowledgement
    // of every byte is enough.
    if (t_drainLoop)
        checkDelivered();
}

void LingeringClose::checkDelivered()
{
    if (m_finished || !m_sendingShutDown)
        return;
    // The queue has drained by now, so only bytes held by the system count. No event is awaited
    // for their acknowledgement, hence the repeating timer.
    if (!undelivered())
        finish();
    else if (!m_deliveryCheck.isActive())
        m_deliveryCheck.start();
}

void LingeringClose::timeLimitPassed()
{
    // A peer that took every byte but never closed gets an ordinary close, not a reset.
    if (undelivered())
        finishWithReset();
    else
        finish();
}

void LingeringClose::finish()
{
    // A second ending may be reached before the deletion runs; only the first one may add to
    // t_lost.
    if (m_finished)
        return;
    m_finished = true;
    if (m_lost)
        ++t_lost;
    m_timeLimit.stop();
    m_deliveryCheck.stop();
    deleteLater();
}

void LingeringClose::finishWithReset()
{
    m_transport->resetOnClose();
    m_lost = true;
    finish();
}

void LingeringClose::finishFailed()
{
    m_lost = true;
    finish();
}

bool LingeringClose::undelivered() const
{
    if (!m_queue.isEmpty())
        return true;
    return m_transport->bytesUnacknowledged() > 0;
}
