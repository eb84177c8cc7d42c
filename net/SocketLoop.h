#pragma once

#include "SendBudget.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

class QSocketNotifier;

// One epoll instance per thread, watched by a single QSocketNotifier, through
// which every socket of the components is driven from Qt's event loop. One
// turn of the loop then costs the same however many connections are open.
//
// Interest is level-triggered. Each activation takes a bounded number of
// ready sockets and lets the loop turn; what is left is reported again.
class SocketLoop final : public std::enable_shared_from_this<SocketLoop>
{
public:
    // What a watched socket does when it is ready.
    class Watcher
    {
    public:
        virtual void socketReady(std::uint32_t events) = 0;

    protected:
        ~Watcher() = default;
    };

    // The calling thread's loop, made on first use and kept while used;
    // null (errno set) when the system gives no epoll instance.
    static std::shared_ptr<SocketLoop> forThisThread();

    // Takes over an epoll instance.
    explicit SocketLoop(int epoll);
    ~SocketLoop();
    SocketLoop(const SocketLoop &) = delete;
    SocketLoop &operator=(const SocketLoop &) = delete;

    // Starts watching fd; the key names it from then on. Returns 0 (and sets
    // errno) when the system refuses.
    quint64 watch(int fd, std::uint32_t events, Watcher *watcher);
    bool modify(quint64 key, int fd, std::uint32_t events);
    // Stops watching; reports still queued for the key are dropped, so a
    // watcher never hears of its socket after this call.
    void unwatch(quint64 key, int fd);
    // Reports the key's watcher ready with events on the next dispatch, as
    // if its descriptor were: for input a transport holds inside, which no
    // readiness of the descriptor announces. Dropped with the key's watch.
    // Constant time: a key already reminded is found in a set.
    void remind(quint64 key, std::uint32_t events);

    // Where a receive of this thread's connections puts what does not fit
    // in the chunk it asked for; one receive at a time uses it.
    static constexpr qsizetype ReceiveOverflowSize = 256 * 1024;
    // The most ready sockets one batch takes.
    static constexpr int MostEventsPerTurn = 256;
    char *receiveOverflow();

    // What the send queues of this thread's connections hold together.
    SendBudget &sendBudget() { return m_sendBudget; }

private:
    /* A watch's place in m_slots. Its key is the place in the low 32 bits
       and the place's generation in the high ones: a place freed by
       unwatch is taken again under the next generation, so a report still
       queued for the old key finds a generation that no longer matches.
       A place whose generation has run through all its values is never
       taken again: no key is ever reused. */
    struct Slot
    {
        Watcher *watcher = nullptr; // null while free
        quint32 generation = 0;
    };
    // The watcher of key, or null once its watch has gone.
    Watcher *watcherOf(quint64 key) const
    {
        const quint64 place = key & 0xFFFFFFFFu;
        if (place >= m_slots.size())
            return nullptr;
        const Slot &slot = m_slots[place];
        return slot.generation == quint32(key >> 32) ? slot.watcher : nullptr;
    }
    void dispatch();
    void deliverReminders();

    int m_epoll = -1;
    QSocketNotifier *m_notifier = nullptr;
    // Looked up by index for each report: with thousands of connections a
    // hash's scattered nodes cost a cache miss each.
    std::vector<Slot> m_slots;
    std::vector<quint32> m_freeSlots;
    std::vector<std::pair<quint64, std::uint32_t>> m_reminders;
    std::unordered_set<quint64> m_remindedKeys; // the keys in m_reminders
    // Ready sockets the next batch takes, by the last one's cost.
    int m_eventsPerTurn = MostEventsPerTurn;
    std::unique_ptr<char[]> m_receiveOverflow;
    SendBudget m_sendBudget;
};
