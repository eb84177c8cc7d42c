#include "CustomWinSocket.h"

#include "LingeringClose.h"
#include "SocketError.h"
#include "SocketOwner.h"

#include <QScopeGuard>
#include <QTimerEvent>

#include <cerrno>
#include <sys/epoll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>

namespace {

// The sizes a receive asks for, besides the overflow block.
constexpr qsizetype kSmallestReceive = 512;
constexpr qsizetype kLargestReceive = TCustomWinSocket::LargestSingleReceive - SocketLoop::ReceiveOverflowSize;
// Unused room a chunk may keep rather than be cut down to its size.
constexpr qsizetype kKeptSlack = 4096;
/* What one readiness of a connection writes of its queue at most: a send of
   a megabyte queued on thousands of connections then goes out over many
   short turns of the loop rather than a batch of whole megabytes each. The
   rest goes out at its next readiness, on the same turn when time allows. */
constexpr qint64 kFlushShare = 256 * 1024;

/* The next receive asks for the size of this chunk rounded up to a power of
   two: at once when it came larger, halving at most at each chunk when it
   came smaller, so that sizes that vary do not make it swing. */
qsizetype nextReceiveSize(qsizetype asked, qsizetype got)
{
    const qsizetype fits = qsizetype(qNextPowerOfTwo(quint64(got)));
    const qsizetype next = fits >= asked ? fits : std::max(fits, asked / 2);
    return std::clamp(next, kSmallestReceive, kLargestReceive);
}

/* Whether an orderly close has to linger: queued bytes that the system does
   not take now, bytes the stream holds inside, or the stream's own end
   that cannot be said now. A plain socket with nothing queued closes at
   once, its end said by the close. */
bool mustLinger(ByteTransport &transport, SendQueue &queue)
{
    const SendQueue::Flush flushed = queue.flush(transport);
    if (flushed != SendQueue::Flush::Drained)
        return flushed == SendQueue::Flush::WouldBlock;
    return transport.endsWithOwnBytes() && ClassifySocketErrno(-transport.shutDownSending()) == SocketErrno::WouldBlock;
}

} // namespace

TCustomWinSocket::HandlerScope::HandlerScope(TCustomWinSocket *socket) : m_socket(socket)
{
    Q_ASSERT(m_socket->m_state != State::Released);
    ++m_socket->m_handlers;
}

TCustomWinSocket::HandlerScope::~HandlerScope()
{
    Q_ASSERT(m_socket->m_handlers > 0);
    if (--m_socket->m_handlers == 0 && m_socket->m_state == State::Closed)
        m_socket->release(); // the last use of m_socket: the owner may destroy it
}

TCustomWinSocket::TCustomWinSocket(std::unique_ptr<ByteTransport> transport, const Start &start, SocketOwner *owner,
                                   QObject *component, std::shared_ptr<SocketLoop> loop)
    : m_transport(std::move(transport)), m_state(start.accepted ? State::Handshaking : State::Connecting),
      m_peer(start.peer), m_owner(owner), m_component(component), m_loop(std::move(loop)),
      m_acceptMsecs(start.accepted ? QDateTime::currentMSecsSinceEpoch() : 0), m_readingPaused(start.readingPaused),
      m_reachedPeer(start.accepted)
{
    Q_ASSERT(m_owner);
    if (start.accepted)
        m_local = m_transport->localAddress();
}

TCustomWinSocket::~TCustomWinSocket()
{
    // Only the deferred deletion of its release destroys it.
    Q_ASSERT(m_state == State::Released);
    Q_ASSERT(m_handlers == 0 && !m_transport);
}

qint64 TCustomWinSocket::SendBuf(const char *data, qsizetype count)
{
    if (m_state != State::Connected)
        return -1;
    if (count <= 0)
        return 0;
    HandlerScope scope(this);
    if (refusedOverLimit(count))
        return -1;
    const qsizetype done = sendDirect(data, count);
    if (done < 0)
        return -1;
    if (done < count) {
        m_queue.append(data + done, count - done);
        queueChanged();
    }
    return count;
}

qint64 TCustomWinSocket::SendBytes(const QByteArray &bytes)
{
    return sendShared(bytes, true);
}

qint64 TCustomWinSocket::SendBytesLater(const QByteArray &bytes)
{
    return sendShared(bytes, false);
}

qint64 TCustomWinSocket::sendShared(const QByteArray &bytes, bool tryAtOnce)
{
    if (m_state != State::Connected)
        return -1;
    if (bytes.isEmpty())
        return 0;
    HandlerScope scope(this);
    if (refusedOverLimit(bytes.size()))
        return -1;
    const qsizetype done = tryAtOnce ? sendDirect(bytes.constData(), bytes.size()) : 0;
    if (done < 0)
        return -1;
    if (done < bytes.size()) {
        // Shares a large block with the caller instead of copying it.
        m_queue.append(bytes, done);
        queueChanged();
    }
    return bytes.size();
}

bool TCustomWinSocket::refusedOverLimit(qsizetype count)
{
    if (m_queue.size() + count <= QueueLimit)
        return false;
    raiseError(eeSend, kSendQueueFullCode);
    return true;
}

qsizetype TCustomWinSocket::sendDirect(const char *data, qsizetype count)
{
    qsizetype done = 0;
    // Bytes already queued go first: a new send may only follow them.
    while (m_queue.isEmpty() && done < count) {
        const qsizetype sent = m_transport->send(data + done, count - done);
        if (sent >= 0) {
            done += sent;
            m_bytesSent += sent;
            countersChanged();
            continue;
        }
        const int code = int(-sent);
        if (ClassifySocketErrno(code) == SocketErrno::WouldBlock)
            break;
        Fail(eeSend, code);
        return -1;
    }
    return done;
}

QByteArray TCustomWinSocket::receiveChunk()
{
    if (m_state != State::Connected)
        return {};

    /* While the queues together are over their budget, a connection that
       still reads (it has nothing queued) takes little at a time: an echo
       of everything waiting would queue up to a whole receive buffer,
       megabytes, on every such connection at once. The rest stays waiting
       and raises the next read event. */
    if (m_loop->sendBudget().spent()) {
        QByteArray chunk(SpentBudgetReceive, Qt::Uninitialized);
        iovec part{chunk.data(), size_t(chunk.size())};
        const qsizetype got = receiveInto(&part, 1);
        if (got <= 0)
            return {};
        chunk.truncate(got);
        return chunk;
    }

    /* Everything waiting, as one chunk. One receive fills the chunk, sized
       from the chunks before, and whatever does not fit goes on into the
       loop's overflow block and is copied after it; only when both fill is
       the rest counted and taken by a second receive. Asking the count first
       would cost a system call per chunk, and reading until EAGAIN would let
       a fast sender grow one chunk without bound. */
    const qsizetype asked = m_receiveSize;
    QByteArray chunk(asked, Qt::Uninitialized);
    char *const overflow = m_loop->receiveOverflow();
    iovec parts[2] = {{chunk.data(), size_t(asked)}, {overflow, size_t(SocketLoop::ReceiveOverflowSize)}};
    const qsizetype got = receiveInto(parts, 2);
    if (got <= 0)
        return {};
    if (got <= asked) {
        chunk.truncate(got);
        if (asked > kKeptSlack && got < asked / 2)
            chunk.squeeze(); // in place: a shrinking realloc
    } else {
        chunk.resize(got);
        std::memcpy(chunk.data() + asked, overflow, size_t(got - asked));
    }
    m_receiveSize = nextReceiveSize(asked, got);

    if (got < asked + SocketLoop::ReceiveOverflowSize)
        return chunk;
    const int more = m_transport->bytesWaiting();
    if (more < 0) {
        Fail(eeReceive, -more);
        return {};
    }
    if (more > 0) {
        chunk.resize(got + more);
        iovec rest{chunk.data() + got, size_t(more)};
        chunk.truncate(got + qMax<qsizetype>(receiveInto(&rest, 1), 0));
    }
    return chunk;
}

qsizetype TCustomWinSocket::receiveInto(iovec *parts, int count)
{
    const qsizetype got = m_transport->receive(parts, count);
    if (got < 0) {
        const int code = int(-got);
        if (ClassifySocketErrno(code) != SocketErrno::WouldBlock)
            Fail(eeReceive, code);
        return -1;
    }
    m_bytesReceived += got;
    countersChanged();
    return got;
}

void TCustomWinSocket::countersChanged()
{
    // A client's connection (number 0) has no list to tell.
    if (m_countersTold || m_acceptNumber == 0)
        return;
    m_countersTold = true;
    m_owner->socketCounted(this);
}

ConnectionEvent TCustomWinSocket::Event() const
{
    return {m_acceptNumber, m_peer, m_local, m_acceptMsecs, Counters(), m_ending};
}

QDateTime TCustomWinSocket::AcceptTime() const
{
    return m_acceptMsecs == 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(m_acceptMsecs);
}

void TCustomWinSocket::Close()
{
    if (open())
        closeWithEvent(true);
}

bool TCustomWinSocket::Watch()
{
    Q_ASSERT(m_transport && m_key == 0);
    if (m_state != State::Handshaking)
        return watchNow();
    /* The first step comes before the watch, so that a stream without a
       handshake is watched from the start for what a connected one waits
       for. */
    HandlerScope scope(this);
    const int step = m_transport->handshake();
    if (step < 0 && ClassifySocketErrno(-step) != SocketErrno::WouldBlock) {
        failAttempt(-step, m_transport->failureDetail());
        return true;
    }
    if (step == 0)
        m_state = State::Connected;
    if (!watchNow())
        return false;
    if (m_state == State::Handshaking)
        startHandshakeLimit();
    if (m_state == State::Connected)
        handshakeOver();
    return true;
}

bool TCustomWinSocket::watchNow()
{
    m_interest = wantedEvents();
    m_key = m_loop->watch(m_transport->descriptor(), m_interest, this);
    return m_key != 0;
}

void TCustomWinSocket::closeWithEvent(bool flushFirst)
{
    HandlerScope scope(this);
    closeDescriptor(flushFirst);
    m_owner->socketDisconnected(this);
}

void TCustomWinSocket::Drop()
{
    if (!open())
        return;
    closeDescriptor(true);
    // Under a handler of its own, the release waits for the handler's end.
    if (m_handlers == 0)
        release();
}

void TCustomWinSocket::release()
{
    Q_ASSERT(m_state == State::Closed && m_handlers == 0);
    m_state = State::Released;
    if (m_component)
        m_owner->socketReleased(this);
    /* Destroyed on a later turn of the loop that runs now, never inside a
       message box's loop opened meanwhile: whoever looked it up on this
       turn may still hold it. */
    deleteLater();
}

void TCustomWinSocket::socketReady(std::uint32_t events)
{
    HandlerScope scope(this);
    if (m_state == State::Connecting) {
        connectReady(events);
        return;
    }
    if (m_state == State::Handshaking) {
        handshakeReady(events);
        return;
    }
    if (m_state != State::Connected)
        return;

    if (events & EPOLLERR) {
        // Bytes that came before the error are delivered first; the error
        // stays pending on the socket until they have been read.
        const bool readFirst =
            (events & EPOLLIN) && !m_reading && !readBlocked() && !m_peerFinished && bytesWaiting() > 0;
        if (readFirst) {
            inputReady(events);
            return;
        }
        if (const int code = m_transport->takePendingError()) {
            Fail(eeDisconnect, code);
            return;
        }
    }
    const unsigned ready = m_transport->readyActivities(events);
    if ((ready & ByteTransport::Sending) && m_queue.leftToSend(*m_transport) && !flushQueue())
        return;
    if (m_state == State::Connected && (ready & ByteTransport::Receiving))
        inputReady(events);
}

void TCustomWinSocket::connectReady(std::uint32_t events)
{
    int code = m_transport->takePendingError();
    if (code == 0 && !(events & EPOLLOUT)) {
        if (!(events & (EPOLLHUP | EPOLLERR)))
            return;
        code = ECONNREFUSED;
    }
    if (code != 0) {
        failAttempt(code, QString());
        return;
    }
    /* Linux lets a connect to a port of this machine that nobody listens on
       succeed when the system picked that same port as the socket's own
       (TCP's simultaneous open): the socket is then connected to itself. No
       peer was reached; the attempt was as good as refused. A client that
       reconnects every few seconds to a server that is down meets it. */
    const SocketAddress local = m_transport->localAddress();
    if (local == m_peer) {
        failAttempt(ECONNREFUSED, QStringLiteral("连接到了本端自己：目的端口无人侦听"));
        return;
    }
    m_state = State::Handshaking;
    m_reachedPeer = true;
    m_local = local;
    handshakeStep();
}

void TCustomWinSocket::handshakeReady(std::uint32_t events)
{
    if (events & EPOLLERR) {
        if (const int code = m_transport->takePendingError()) {
            failAttempt(code, QString());
            return;
        }
    }
    handshakeStep();
}

void TCustomWinSocket::handshakeStep()
{
    const int step = m_transport->handshake();
    if (step == 0)
        handshakeOver();
    else if (ClassifySocketErrno(-step) == SocketErrno::WouldBlock) {
        startHandshakeLimit();
        updateInterest();
    } else
        failAttempt(-step, m_transport->failureDetail());
}

void TCustomWinSocket::startHandshakeLimit()
{
    if (m_handshakeLimit.isActive())
        return;
    if (const int limit = m_transport->handshakeTimeLimitMs(); limit > 0)
        m_handshakeLimit.start(limit, Qt::CoarseTimer, this);
}

void TCustomWinSocket::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_handshakeLimit.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_handshakeLimit.stop();
    if (m_state != State::Handshaking)
        return;
    HandlerScope scope(this);
    const double seconds = m_transport->handshakeTimeLimitMs() / 1000.0;
    failAttempt(ETIMEDOUT, QStringLiteral("握手超时：%1 秒内未完成").arg(seconds));
}

void TCustomWinSocket::handshakeOver()
{
    m_handshakeLimit.stop();
    m_state = State::Connected;
    updateInterest();
    // The handshake's last read may have brought data along.
    remindHeldInput();
    m_owner->socketConnected(this);
}

void TCustomWinSocket::failAttempt(int code, const QString &detail)
{
    // The component goes back to idle first, so that its error handler may
    // start a new attempt at once.
    closeDescriptor(false);
    raiseError(eeConnect, code, detail);
}

void TCustomWinSocket::inputReady(std::uint32_t events)
{
    if (m_peerFinished)
        return; // reading is over; only the queue is still going out

    // The transport tells bytes waiting from the end of the stream and from
    // a failure.
    const int input = m_transport->inputWaiting(events);
    if (input > 0) {
        if (m_reading)
            holdWhileReading();
        else if (!readBlocked())
            raiseRead();
    } else if (input == 0) {
        peerClosed();
    } else if (ClassifySocketErrno(-input) != SocketErrno::WouldBlock) {
        Fail(eeDisconnect, -input);
    } else if (m_reading && !(events & (EPOLLHUP | EPOLLRDHUP))) {
        holdWhileReading();
    }
}

void TCustomWinSocket::holdWhileReading()
{
    /* The read handler of this connection is still on the stack: it opened
       a message box, whose own loop dispatches again. The connection is
       taken off the loop until that handler returns, so that it neither
       gets a nested read event nor keeps the nested loop spinning. */
    m_loop->unwatch(m_key, m_transport->descriptor());
    m_key = 0;
    m_readHeld = true;
}

void TCustomWinSocket::raiseRead()
{
    Q_ASSERT(!m_reading);
    m_reading = true;
    {
        const auto leave = qScopeGuard([this] { m_reading = false; });
        const QByteArray chunk = receiveChunk();
        m_owner->socketRead(this, chunk);
    }
    leaveRead();
    remindHeldInput();
}

void TCustomWinSocket::leaveRead()
{
    if (!m_readHeld)
        return;
    m_readHeld = false;
    if (!m_transport)
        return;
    if (!watchNow())
        Fail(eeGeneral, errno);
}

void TCustomWinSocket::remindHeldInput()
{
    if (m_state == State::Connected && m_key != 0 && !m_reading && !readBlocked() && !m_peerFinished
        && m_transport->holdsInput())
        m_loop->remind(m_key, EPOLLIN);
}

void TCustomWinSocket::peerClosed()
{
    if (m_keepsOpenAfterPeerEnd) {
        m_peerFinished = true;
        updateInterest();
        if (m_sendingEnded) {
            closeWithEvent(false);
            return;
        }
        emit peerFinished();
        return;
    }
    if (m_queue.isEmpty()) {
        m_ending = Ending::ClosedByPeer;
        closeWithEvent(false);
        return;
    }
    // The peer has only stopped sending, as far as we know: what is queued
    // still goes out, and the disconnect event comes once it has.
    m_peerFinished = true;
    updateInterest();
}

bool TCustomWinSocket::flushQueue()
{
    const qint64 queuedBefore = m_queue.size();
    const SendQueue::Flush result = m_queue.flush(*m_transport, kFlushShare);
    m_bytesSent += queuedBefore - m_queue.size();
    switch (result) {
    case SendQueue::Flush::Failed:
        Fail(eeSend, m_queue.error());
        return false;
    case SendQueue::Flush::Drained:
        if (m_sendingShut && !m_transport->holdsOutput()) {
            queueChanged();
            endSending();
            return m_state == State::Connected;
        }
        if (m_peerFinished && !m_keepsOpenAfterPeerEnd) {
            m_ending = Ending::ClosedByPeer;
            closeWithEvent(false);
            return false;
        }
        break;
    case SendQueue::Flush::WouldBlock:
        break;
    }
    queueChanged();
    if (result == SendQueue::Flush::Drained) {
        emit queueDrained();
        if (m_component)
            m_owner->socketDrained(this);
    }
    return true;
}

void TCustomWinSocket::queueChanged()
{
    countersChanged();
    const bool wasBlocked = readBlocked();
    const qint64 queued = m_queue.size();
    SendBudget &budget = m_loop->sendBudget();
    budget.change(queued - m_budgeted);
    m_budgeted = queued;
    if (!m_throttled && queued > QueueHighWater)
        m_throttled = true;
    else if (m_throttled && queued < QueueLowWater)
        m_throttled = false;
    // Only a connection with bytes queued is held: one whose peer keeps up
    // goes on reading whatever the others hold.
    const bool held = queued > 0 && budget.spent();
    if (held != m_budgetHeld) {
        m_budgetHeld = held;
        if (held)
            budget.hold(this);
        else
            budget.release(this);
    }
    updateInterest();
    if (wasBlocked)
        remindHeldInput();
}

void TCustomWinSocket::budgetFreed()
{
    m_budgetHeld = false;
    updateInterest();
    remindHeldInput();
}

void TCustomWinSocket::leaveBudget()
{
    SendBudget &budget = m_loop->sendBudget();
    if (m_budgetHeld)
        budget.release(this);
    m_budgetHeld = false;
    const qint64 budgeted = m_budgeted;
    m_budgeted = 0;
    budget.change(-budgeted);
}

void TCustomWinSocket::ShutDownSending()
{
    if (m_state != State::Connected || m_sendingShut)
        return;
    m_sendingShut = true;
    if (m_queue.isEmpty() && !m_transport->holdsOutput()) {
        HandlerScope scope(this);
        endSending();
    }
}

void TCustomWinSocket::endSending()
{
    m_sendingEnded = true;
    const int code = m_transport->shutDownSending();
    if (code < 0 && ClassifySocketErrno(-code) != SocketErrno::WouldBlock) {
        Fail(eeSend, -code);
        return;
    }
    if (m_peerFinished) {
        m_ending = Ending::ClosedByPeer;
        closeWithEvent(false);
        return;
    }
    updateInterest();
}

void TCustomWinSocket::Reset()
{
    if (!open())
        return;
    if (m_state == State::Connected)
        m_transport->resetOnClose();
    closeWithEvent(false);
}

void TCustomWinSocket::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    updateInterest();
    if (!paused)
        remindHeldInput();
}

void TCustomWinSocket::Fail(TErrorEvent event, int code)
{
    HandlerScope scope(this);
    if (m_ending == Ending::NotYet)
        m_ending = Ending::Failed;
    // A stream with records of its own may say what the code alone does not.
    raiseError(event, code, m_transport ? m_transport->failureDetail() : QString());
    if (open())
        closeWithEvent(false);
}

void TCustomWinSocket::raiseError(TErrorEvent event, int code, const QString &detail)
{
    SocketError error = SocketError::of(event, code);
    error.detail = detail;
    m_owner->socketError(this, error);
}

void TCustomWinSocket::closeDescriptor(bool flushFirst)
{
    Q_ASSERT(m_transport);
    if (m_key != 0)
        m_loop->unwatch(m_key, m_transport->descriptor());
    m_key = 0;
    m_handshakeLimit.stop();
    std::unique_ptr<ByteTransport> transport = std::move(m_transport);
    const bool connected = m_state == State::Connected;
    Q_ASSERT(open());
    m_state = State::Closed;
    if (m_ending == Ending::NotYet)
        m_ending = Ending::ClosedHere;
    leaveBudget();
    // Closing on purpose loses nothing handed to a send: what the system
    // does not take now goes out after the connection is gone from here.
    if (flushFirst && connected && mustLinger(*transport, m_queue)) {
        LingeringClose::start(m_loop, std::move(transport), std::move(m_queue));
        m_queue = SendQueue();
        return;
    }
    transport.reset(); // closes it
    m_queue.clear();
}

void TCustomWinSocket::updateInterest()
{
    if (!m_transport || m_key == 0)
        return;
    const std::uint32_t wanted = wantedEvents();
    if (wanted != m_interest && m_loop->modify(m_key, m_transport->descriptor(), wanted))
        m_interest = wanted;
}

std::uint32_t TCustomWinSocket::wantedEvents() const
{
    if (m_state == State::Connecting)
        return EPOLLOUT;
    if (m_state == State::Handshaking)
        return m_transport->awaitedEvents(ByteTransport::Handshaking);
    unsigned activities = 0;
    if (!readBlocked() && !m_peerFinished)
        activities |= ByteTransport::Receiving;
    if (m_queue.leftToSend(*m_transport))
        activities |= ByteTransport::Sending;
    return m_transport->awaitedEvents(activities);
}

int TCustomWinSocket::bytesWaiting() const
{
    return std::max(m_transport->bytesWaiting(), 0);
}
