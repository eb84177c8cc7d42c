#pragma once

#include <QTimer>
#include <QtGlobal>

#include <unordered_set>

/* The bytes that every connection of one thread holds queued for its peer,
   counted together, against one limit. Each connection keeps to its own
   mark (TCustomWinSocket::QueueHighWater), but a thousand peers that send
   and never read would still hold a thousand marks' worth: once the total
   passes the limit, a connection that has bytes queued stops reading from
   its peer (an echo's source) until the total is back under the resume
   mark or its own queue has drained. A connection with nothing queued goes
   on reading, so peers that keep up are not held back by those that do not.

   What the queues held goes back to the heap as they drain; once they have
   held much and are empty again, the heap's free pages go back to the
   system too, as the program keeps its freed memory otherwise (see
   Application.cpp). Costs: a change is constant time; going back under the
   resume mark costs time in proportion to the connections held back. */
class SendBudget final
{
    Q_DISABLE_COPY(SendBudget)

public:
    // A connection held back while the budget is spent.
    class Waiter
    {
    public:
        virtual void budgetFreed() = 0;

    protected:
        ~Waiter() = default;
    };

    /* 256 MiB: room for 64 peers at a connection's own mark, far more than
       a hand-driven test needs to flow at full speed, and small enough for
       any machine that runs a desktop. */
    static constexpr qint64 DefaultLimit = 256 * 1024 * 1024;
    // Queues that together held at least this much give their free pages
    // back to the system once they are empty.
    static constexpr qint64 ReturnMemoryAbove = 32 * 1024 * 1024;

    SendBudget();

    void setLimit(qint64 limit) { m_limit = limit; }
    qint64 limit() const { return m_limit; }
    qint64 queued() const { return m_queued; }
    bool spent() const { return m_spent; }

    // A queue grew (delta > 0) or shrank.
    void change(qint64 delta);

    // Told once when the total is back under the resume mark.
    void hold(Waiter *waiter) { m_waiters.insert(waiter); }
    void release(Waiter *waiter) { m_waiters.erase(waiter); }

private:
    qint64 resumeMark() const { return m_limit - m_limit / 4; }
    void returnFreedMemory();

    qint64 m_limit = DefaultLimit;
    qint64 m_queued = 0;
    qint64 m_peak = 0; // the most held since the memory was last given back
    bool m_spent = false;
    std::unordered_set<Waiter *> m_waiters;
    QTimer m_memoryReturn;
};
