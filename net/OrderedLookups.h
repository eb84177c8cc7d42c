#pragma once

#include "HostLookup.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>

class QObject;

/* Host names looked up for work that must be done in the order it was
   asked for, such as datagrams sent one after another. Each request waits
   for those before it; a name answered in the last AnswerLifetime is
   answered again from memory, and any other by one lookup, never more than
   one at a time however many requests wait. At most MostWaiting requests
   wait: a name server that never answers holds one thread and that many
   requests, no more. */
class OrderedLookups final
{
public:
    static constexpr qsizetype MostWaiting = 256;
    static constexpr std::chrono::seconds AnswerLifetime{5};
    using Done = HostLookup::Done;

    // Answers come on context's thread; context must outlive this.
    explicit OrderedLookups(QObject *context, HostResolver resolver = ResolveWithSystem);
    ~OrderedLookups();
    OrderedLookups(const OrderedLookups &) = delete;
    OrderedLookups &operator=(const OrderedLookups &) = delete;

    void setResolver(HostResolver resolver) { m_resolver = std::move(resolver); }

    // Calls done with name's answer once every request before it is done:
    // at once when none waits and the name was answered lately, or for an
    // empty name, which needs no answer (done then gets an empty result).
    // false, and nothing queued, when MostWaiting requests wait already.
    bool after(const QString &name, Done done);
    // Drops every request waiting, without calling it, and the lookup going.
    void clear();
    qsizetype waiting() const { return qsizetype(m_waiting.size()); }

private:
    struct Request
    {
        QString name;
        Done done;
    };
    struct Answer
    {
        HostLookupResult result;
        std::chrono::steady_clock::time_point at;
    };

    // Answers requests from the head on, until one needs a lookup.
    void advance();
    void answered(const QString &name, const HostLookupResult &result);

    QObject *m_context;
    HostResolver m_resolver;
    std::deque<Request> m_waiting;
    std::unique_ptr<HostLookup> m_lookup;
    QHash<QString, Answer> m_answers;
    bool m_advancing = false;
};
