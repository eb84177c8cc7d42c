#pragma once

#include "HostLookup.h"

#include <QCoreApplication>
#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>

// A resolver that answers only once the test lets it, playing a name server
// that takes its time.
class HeldResolver final
{
public:
    HeldResolver() : m_state(std::make_shared<State>()) {}
    // Never leaves a lookup's thread waiting past the test.
    ~HeldResolver() { release({}); }
    HeldResolver(const HeldResolver &) = delete;
    HeldResolver &operator=(const HeldResolver &) = delete;

    HostResolver resolver() const
    {
        return [state = m_state](const QString &) {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->asked;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
            // Counted once the lookup's thread has ended, after it handed
            // its answer on.
            thread_local const EndOfThread end{state};
            return state->answer;
        };
    }
    // Shows that every lookup released so far has been answered, without
    // waiting for a while: once each lookup's thread has ended, a call
    // posted to this thread after their answers comes after them too.
    bool answersDelivered(int timeoutMs = 10000) const
    {
        const auto ended = [this] {
            const std::lock_guard<std::mutex> lock(m_state->mutex);
            return m_state->ended == m_state->asked;
        };
        if (!QTest::qWaitFor(ended, timeoutMs))
            return false;
        bool passed = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&passed] { passed = true; }, Qt::QueuedConnection);
        return QTest::qWaitFor([&passed] { return passed; }, timeoutMs);
    }
    int asked() const
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->asked;
    }
    void release(const HostLookupResult &answer)
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->released)
            return;
        m_state->answer = answer;
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        int asked = 0;
        int ended = 0;
        bool released = false;
        HostLookupResult answer;
    };
    struct EndOfThread
    {
        std::shared_ptr<State> state;
        ~EndOfThread()
        {
            const std::lock_guard<std::mutex> lock(state->mutex);
            ++state->ended;
        }
    };
    std::shared_ptr<State> m_state;
};
