#pragma once

#include "SocketAddress.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QObject;

// What looking a host name up gave: its addresses, in the order to try
// them, or the resolver's failure.
struct HostLookupResult
{
    QList<SocketAddress> addresses; // port 0
    int code = 0; // 0, or the resolver's code: an EAI_* value, below 0
    QString text; // the resolver's description of the code
};

// Looks a name up, blocking until it has the answer.
using HostResolver = std::function<HostLookupResult(const QString &name)>;

// The system's resolver (getaddrinfo: the hosts file, DNS), for TCP; an
// internationalised name is looked up in its ASCII form.
HostLookupResult ResolveWithSystem(const QString &name);

// The resolver's description of one of its codes (below 0), in the user's
// language where the system has it.
QString ResolverErrorText(int code);

/* One lookup on a thread of its own, so that the thread that asks goes on
   answering. The answer comes as a call of done on context's thread, on a
   later turn of its event loop. Destroying the lookup cancels it at once:
   done is never called, even when the answer is on its way. The resolver
   itself cannot be interrupted, so a cancelled lookup's thread goes on
   until the resolver returns, and then drops what it found. */
class HostLookup final
{
public:
    using Done = std::function<void(const HostLookupResult &result)>;

    // context must outlive the lookup.
    HostLookup(QObject *context, HostResolver resolver, const QString &name, Done done);
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
