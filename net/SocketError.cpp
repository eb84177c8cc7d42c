#include "SocketError.h"

#include "FileError.h"
#include "HostLookup.h"

#include <cerrno>

SocketErrno ClassifySocketErrno(int code)
{
    switch (code) {
    case EINTR:
        return SocketErrno::Interrupted;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, because duplicate case labels are an error.
    case EWOULDBLOCK:
#endif
        return SocketErrno::WouldBlock;
    case EINPROGRESS:
        return SocketErrno::InProgress;
    /* Linux hands errors of the new connection and of the network to
       accept() (see accept(2)): the listening socket itself is fine, only
       that client is lost, so they are treated like a client that left. */
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EOPNOTSUPP:
        return SocketErrno::PeerGone;
    case EMFILE:
    case ENFILE:
        return SocketErrno::OutOfDescriptors;
    default:
        return SocketErrno::Failed;
    }
}

namespace {

QString descriptionOf(int code)
{
    if (code == kSendQueueFullCode)
        return QStringLiteral("发送队列已满：对方没有及时接收，该连接待发送的数据已达上限，本次发送被拒绝");
    if (code < 0)
        return ResolverErrorText(code);
    return SystemErrorText(code);
}

} // namespace

QString SocketErrorMessage(int code, const char *api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(descriptionOf(code))
        .arg(code)
        .arg(QLatin1String(api));
}

const char *SocketErrorApi(TErrorEvent kind)
{
    switch (kind) {
    case eeSend:
        return "send";
    case eeReceive:
    case eeDisconnect:
        return "recv";
    case eeConnect:
        return "connect";
    case eeAccept:
        return "accept";
    case eeLookup:
        return "inet_addr";
    case eeGeneral:
        break;
    }
    // Reached by eeGeneral, which belongs to no single call.
    return "epoll_wait";
}

SocketError SocketError::of(TErrorEvent event, int code)
{
    const char *api = SocketErrorApi(event);
    return {event, code, api, SocketErrorMessage(code, api), QString()};
}

SocketError SocketError::ofCall(int code, const char *api)
{
    return {eeGeneral, code, api, SocketErrorMessage(code, api), QString()};
}

SocketError SocketError::cannotCreateSocket(int code)
{
    return {eeGeneral, code, "socket", QStringLiteral("Can't create new socket"), QString()};
}

SocketError SocketError::asynchronous(int code)
{
    return {eeAccept, code, "accept", QStringLiteral("Asynchronous socket error %1").arg(code), QString()};
}

SocketError SocketError::lookupFailed(const QString &name, int code, const QString &resolverText)
{
    const char *api = "getaddrinfo";
    return {eeLookup, code, api, SocketErrorMessage(code, api),
            QStringLiteral("无法解析主机名“%1”：%2").arg(name, resolverText)};
}
