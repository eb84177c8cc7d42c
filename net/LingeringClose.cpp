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
    m_interest = wantedEvents();
    m_key = m_loop->watch(m_transport->descriptor(), m_interest, this);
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
    if (m_finished)
        return;
    if (events & EPOLLERR) {
        finishFailed();
        return;
    }
    const unsigned ready = m_transport->readyActivities(events);
    if ((ready & ByteTransport::Receiving) && (m_sendingShutDown || !m_peerDone)) {
        char discard[16384];
        iovec part{discard, sizeof discard};
        const qsizetype got = m_transport->receive(&part, 1);
        const bool peerDone = got == 0 || (got < 0 && ClassifySocketErrno(int(-got)) != SocketErrno::WouldBlock);
        if (peerDone && !m_sendingShutDown) {
            // The peer has stopped sending; it may still read what is queued.
            m_peerDone = true;
            updateInterest();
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
    if (m_sendingShutDown || m_finished)
        return;
    const bool leftToSend = m_queue.leftToSend(*m_transport);
    if ((ready & ByteTransport::Sending) && leftToSend) {
        if (flushOutput())
            shutDownSending();
    } else if ((ready & ByteTransport::Ending) && !leftToSend) {
        shutDownSending();
    }
}

bool LingeringClose::flushOutput()
{
    const SendQueue::Flush flushed = m_queue.flush(*m_transport);
    if (flushed == SendQueue::Flush::Failed)
        finishFailed();
    return flushed == SendQueue::Flush::Drained;
}

void LingeringClose::shutDownSending()
{
    const int code = m_transport->shutDownSending();
    if (code < 0 && ClassifySocketErrno(-code) == SocketErrno::WouldBlock) {
        // Its bytes wait for the readiness the transport asks for.
        updateInterest();
        return;
    }
    if (code < 0) {
        finishFailed();
        return;
    }
    m_sendingShutDown = true;
    const std::uint32_t wanted = wantedEvents();
    if (wanted != m_interest && !m_loop->modify(m_key, m_transport->descriptor(), wanted)) {
        finishFailed();
        return;
    }
    m_interest = wanted;
    if (t_drainLoop)
        checkDelivered();
}

void LingeringClose::updateInterest()
{
    const std::uint32_t wanted = wantedEvents();
    if (wanted != m_interest && m_loop->modify(m_key, m_transport->descriptor(), wanted))
        m_interest = wanted;
}

std::uint32_t LingeringClose::wantedEvents() const
{
    // Once our end is said, only the peer's end is waited for.
    if (m_sendingShutDown)
        return m_transport->awaitedEvents(ByteTransport::Receiving);
    unsigned activities = m_peerDone ? 0U : unsigned(ByteTransport::Receiving);
    if (m_queue.leftToSend(*m_transport))
        activities |= ByteTransport::Sending;
    else
        activities |= ByteTransport::Ending;
    return m_transport->awaitedEvents(activities);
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
    // A stream whose end is not said yet has not delivered it.
    if (!m_queue.isEmpty() || !m_sendingShutDown)
        return true;
    return m_transport->bytesUnacknowledged() > 0;
}
