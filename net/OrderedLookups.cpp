/*
 * Runs callbacks in request order while their host names are resolved one at a time. Requests join
 * a queue, and a single loop serves the head with an empty result or a remembered answer, or else
 * starts a lookup and stops. The lookup's answer is remembered and sets the loop going again.
 */
#include "OrderedLookups.h"

OrderedLookups::OrderedLookups(QObject *context, HostResolver resolver)
    : m_context(context), m_resolver(std::move(resolver))
{
}

// Out of line: the lookup's type is complete here.
OrderedLookups::~OrderedLookups() = default;

bool OrderedLookups::after(const QString &name, Done done)
{
    if (waiting() >= MostWaiting)
        return false;
    m_waiting.push_back({name, std::move(done)});
    advance();
    return true;
}

void OrderedLookups::clear()
{
    m_waiting.clear();
    m_lookup.reset();
}

void OrderedLookups::advance()
{
    // A request's done may ask again: the loop below takes it in its turn.
    if (m_advancing)
        return;
    m_advancing = true;
    const auto now = std::chrono::steady_clock::now();
    while (!m_waiting.empty() && !m_lookup) {
        Request &head = m_waiting.front();
        HostLookupResult result;
        if (!head.name.isEmpty()) {
            const auto found = m_answers.constFind(head.name);
            if (found == m_answers.constEnd() || now - found->at >= AnswerLifetime) {
                const QString name = head.name;
                m_lookup = std::make_unique<HostLookup>(
                    m_context, m_resolver, name,
                    [this, name](const HostLookupResult &answer) { answered(name, answer); });
                // The head stays queued: answered() stores the result under its name, and the next
                // pass finds it there.
                break;
            }
            result = found->result;
        }
        // Taken off the queue before the call, as done may call clear(), which would destroy the
        // request while it runs.
        const Done done = std::move(head.done);
        m_waiting.pop_front();
        done(result);
    }
    m_advancing = false;
}

void OrderedLookups::answered(const QString &name, const HostLookupResult &result)
{
    // Let go of the lookup once its handler returns.
    const std::unique_ptr<HostLookup> done = std::move(m_lookup);
    const auto now = std::chrono::steady_clock::now();
    // Forgets stale names, so the table doesn't grow with every name ever asked.
    m_answers.removeIf([now](const auto &entry) { return now - entry.value().at >= AnswerLifetime; });
    m_answers.insert(name, {result, now});
    advance();
}
