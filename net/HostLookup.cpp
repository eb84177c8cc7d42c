#include "HostLookup.h"

#include "FileError.h"
#include "KernelAddress.h"

#include <QMetaObject>
#include <QObject>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

struct HostLookup::Shared
{
    Done done; // set before the thread starts, called on context's thread only
    bool cancelled = false; // read and written on context's thread only
    std::mutex mutex;
    QObject *context = nullptr; // null once cancelled; guarded by mutex
    HostLookupResult result; // the answer, once there; guarded by mutex
};

QString ResolverErrorText(int code)
{
    return QString::fromLocal8Bit(::gai_strerror(code));
}

namespace {

// Whether name is domain or a name under it, in any case, with or without
// the final dot.
bool isUnder(QByteArray name, const QByteArray &domain)
{
    if (name.endsWith('.'))
        name.chop(1);
    name = name.toLower();
    return name == domain || name.endsWith('.' + domain);
}

} // namespace

HostLookupResult ResolveWithSystem(const QString &name)
{
    // An internationalised name travels in DNS as its ASCII form; a text Qt
    // cannot convert is still handed over, for the resolver to refuse.
    QByteArray ascii = QUrl::toAce(name);
    if (ascii.isEmpty())
        ascii = name.toUtf8();

    /* The names RFC 6761 reserves are answered here, without asking DNS,
       as it recommends: localhost always is this machine, over IPv6 and
       IPv4 whatever the hosts file lists, and an .invalid name never
       exists. */
    if (isUnder(ascii, "localhost")) {
        SocketAddress::IPv6Bytes ipv6Loopback{};
        ipv6Loopback[15] = 1;
        return {{SocketAddress(ipv6Loopback, 0), SocketAddress(0x7F000001, 0)}, 0, QString()};
    }
    if (isUnder(ascii, "invalid"))
        return {{}, EAI_NONAME, ResolverErrorText(EAI_NONAME)};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    HostLookupResult result;
    const int code = ::getaddrinfo(ascii.constData(), nullptr, &hints, &found);
    if (code != 0) {
        result.code = code;
        // "System error" alone says nothing: the system's own text says what.
        result.text = code == EAI_SYSTEM ? SystemErrorText(errno) : ResolverErrorText(code);
        return result;
    }
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage storage{};
        std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
        const SocketAddress address = SocketAddressOf(storage, entry->ai_addrlen).withPort(0);
        if (!address.isNull() && !result.addresses.contains(address))
            result.addresses.append(address);
    }
    ::freeaddrinfo(found);
    if (result.addresses.isEmpty()) {
        result.code = EAI_NONAME;
        result.text = ResolverErrorText(EAI_NONAME);
    }
    return result;
}

HostLookup::HostLookup(QObject *context, HostResolver resolver, const QString &name, Done done)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->done = std::move(done);
    m_shared->context = context;
    // The answer travels under the mutex; the queued call only says it is there.
    const auto answer = [shared = m_shared](HostLookupResult result) {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        // While the context is set it exists: it clears it under the lock
        // before it goes, and its posted calls go with it.
        if (!shared->context)
            return;
        shared->result = std::move(result);
        QMetaObject::invokeMethod(
            shared->context,
            [shared] {
                if (shared->cancelled)
                    return;
                HostLookupResult answered;
                {
                    const std::lock_guard<std::mutex> taking(shared->mutex);
                    answered = std::move(shared->result);
                }
                shared->done(answered);
            },
            Qt::QueuedConnection);
    };
    try {
        // Detached: a resolver that takes its time must not hold up the
        // program's end, and its answer is only delivered through shared.
        std::thread([answer, resolver = std::move(resolver), name] { answer(resolver(name)); }).detach();
    } catch (const std::system_error &error) {
        answer({{}, EAI_SYSTEM, SystemErrorText(error.code().value())});
    }
}

HostLookup::~HostLookup()
{
    m_shared->cancelled = true;
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->context = nullptr;
}
