#include "SocketLoop.h"

#include "SocketError.h"
#include "SocketFailure.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

/* Ready sockets taken in one batch: a burst of connects, or thousands of
   quiet links beside a busy one, are served a few system calls a batch. The
   time budget is checked between batches; where the sockets of a batch each
   wrote a flush's share or read a large chunk, the next batches are smaller
   (down to kFewestEventsPerTurn), so that the loop is never held up for long.
   Every report of a batch is handled: the kernel hands the same ready
   sockets first again, so one cut short would starve those after the cut. */
constexpr int kFewestEventsPerTurn = 16;
// What one batch may take before the next ones are made smaller.
constexpr std::chrono::microseconds kBatchBudget{250};
// How long one activation goes on taking batches while sockets keep
// becoming ready: short enough that timers and painting stay on time.
constexpr std::chrono::microseconds kBatchesBudget{1000};

thread_local std::weak_ptr<SocketLoop> t_loop;

} // namespace

std::shared_ptr<SocketLoop> SocketLoop::forThisThread()
{
    std::shared_ptr<SocketLoop> loop = t_loop.lock();
    if (!loop) {
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        if (epoll < 0)
            return nullptr;
        loop = std::make_shared<SocketLoop>(epoll);
        t_loop = loop;
    }
    return loop;
}

SocketLoop::SocketLoop(int epoll) : m_epoll(epoll)
{
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { dispatch(); });
}

SocketLoop::~SocketLoop()
{
    delete m_notifier;
    ::close(m_epoll);
}

quint64 SocketLoop::watch(int fd, std::uint32_t events, Watcher *watcher)
{
    Q_ASSERT(watcher);
    quint32 place;
    if (!m_freeSlots.empty()) {
        place = m_freeSlots.back();
    } else {
        if (m_slots.size() >= 0xFFFFFFFFu) {
            errno = ENOSPC;
            return 0;
        }
        place = quint32(m_slots.size());
    }
    // Generation 0 is never given out, so that no key is 0.
    const quint32 generation = place < m_slots.size() ? m_slots[place].generation + 1 : 1;
    const quint64 key = (quint64(generation) << 32) | place;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) < 0)
        return 0;
    if (place < m_slots.size())
        m_freeSlots.pop_back();
    else
        m_slots.emplace_back();
    m_slots[place] = {watcher, generation};
    return key;
}

bool SocketLoop::modify(quint64 key, int fd, std::uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    return epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void SocketLoop::unwatch(quint64 key, int fd)
{
    if (!watcherOf(key))
        return;
    const quint32 place = quint32(key & 0xFFFFFFFFu);
    m_slots[place].watcher = nullptr;
    if (m_slots[place].generation != 0xFFFFFFFFu)
        m_freeSlots.push_back(place);
    epoll_event ev{};
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &ev);
}

void SocketLoop::remind(quint64 key, std::uint32_t events)
{
    if (!m_remindedKeys.insert(key).second)
        return;
    // The first one asks for a dispatch of its own: the epoll instance may
    // have nothing to report.
    if (m_reminders.empty())
        QMetaObject::invokeMethod(
            m_notifier, [this] { dispatch(); }, Qt::QueuedConnection);
    m_reminders.emplace_back(key, events);
}

void SocketLoop::deliverReminders()
{
    const std::vector<std::pair<quint64, std::uint32_t>> due = std::exchange(m_reminders, {});
    m_remindedKeys.clear();
    for (const auto &[key, ready] : due) {
        Watcher *watcher = watcherOf(key);
        if (!watcher)
            continue;
        GuardedSocketEvent([watcher, ready = ready] { watcher->socketReady(ready); });
    }
}

char *SocketLoop::receiveOverflow()
{
    // Left uninitialised: only what a receive has written is ever read.
    if (!m_receiveOverflow)
        m_receiveOverflow.reset(new char[ReceiveOverflowSize]);
    return m_receiveOverflow.get();
}

void SocketLoop::dispatch()
{
    // A handler may release the last component, and with it this loop.
    const std::shared_ptr<SocketLoop> keep = shared_from_this();
    if (!m_reminders.empty())
        deliverReminders();

    /* Sockets that became ready while a batch was handled are taken at once,
       for a short while, rather than after another turn of Qt's loop with its
       own poll: busy links then share that turn instead of paying one each. */
    auto now = std::chrono::steady_clock::now();
    const auto until = now + kBatchesBudget;
    epoll_event events[MostEventsPerTurn];
    for (;;) {
        int n;
        do {
            n = epoll_wait(m_epoll, events, m_eventsPerTurn, 0);
        } while (n < 0 && ClassifySocketErrno(errno) == SocketErrno::Interrupted);
        if (n <= 0)
            return;
        const auto batchStart = now;

        /* Handlers may run nested event loops (a message box), which dispatch
           again before this batch is done; so each report is looked up afresh,
           and one whose socket has gone meanwhile is dropped. */
        for (int i = 0; i < n; ++i) {
            Watcher *watcher = watcherOf(events[i].data.u64);
            if (!watcher)
                continue;
            const std::uint32_t ready = events[i].events;
            GuardedSocketEvent([watcher, ready] { watcher->socketReady(ready); });
        }
        now = std::chrono::steady_clock::now();
        // As many as fit the batch's budget at this batch's cost each.
        const auto took = std::max<std::chrono::steady_clock::duration>(now - batchStart, std::chrono::microseconds(1));
        const auto fit = std::chrono::steady_clock::duration(kBatchBudget) * n / took;
        m_eventsPerTurn = int(std::clamp<std::int64_t>(fit, kFewestEventsPerTurn, MostEventsPerTurn));
        if (now >= until)
            return;
    }
}
