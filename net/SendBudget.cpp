#include "SendBudget.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <vector>

namespace {

/* The pages are given back a little after the queues empty: the
   connections that held them are usually closing at the time, and the
   chunks they received are freed as the capture's writer gets to them. */
constexpr int kMemoryReturnDelayMs = 500;

} // namespace

SendBudget::SendBudget()
{
    m_memoryReturn.setSingleShot(true);
    m_memoryReturn.setInterval(kMemoryReturnDelayMs);
    QObject::connect(&m_memoryReturn, &QTimer::timeout, [this] { returnFreedMemory(); });
}

void SendBudget::change(qint64 delta)
{
    m_queued += delta;
    Q_ASSERT(m_queued >= 0);
    m_peak = std::max(m_peak, m_queued);
    if (!m_spent && m_queued > m_limit) {
        m_spent = true;
    } else if (m_spent && m_queued < resumeMark()) {
        m_spent = false;
        // A waiter may send, and so hold or release, while it is told.
        const std::vector<Waiter *> freed(m_waiters.begin(), m_waiters.end());
        m_waiters.clear();
        for (Waiter *waiter : freed)
            waiter->budgetFreed();
    }
    if (m_queued == 0 && m_peak >= ReturnMemoryAbove && !m_memoryReturn.isActive())
        m_memoryReturn.start();
}

void SendBudget::returnFreedMemory()
{
    if (m_queued != 0)
        return; // filling again: the next time they empty
    m_peak = 0;
#ifdef __GLIBC__
    /* The heap keeps what is freed (Application.cpp), and the queues'
       blocks are scattered among chunks still in use, where no trim of the
       heap's top reaches them; malloc_trim gives back every free page. */
    malloc_trim(0);
#endif
}
