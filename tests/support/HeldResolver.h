#pragma once

#include "HostLookup.h"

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
            return state->answer;
        };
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
        bool released = false;
        HostLookupResult answer;
    };
    std::shared_ptr<State> m_state;
};
