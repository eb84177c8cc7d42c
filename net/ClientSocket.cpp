#include "ClientSocket.h"

#include "CustomWinSocket.h"
#include "KernelAddress.h"
#include "SocketError.h"
#include "SocketLoop.h"

#include <utility>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The address text as inet_addr reads it, as the component always has:
// dotted decimal, also in its short, octal and hex forms, and no name
// lookup; text it rejects gives INADDR_NONE, 255.255.255.255.
SocketAddress remoteOf(const QString &address, int port)
{
    return SocketAddress(ntohl(::inet_addr(address.toLatin1().constData())), quint16(port & 0xFFFF));
}

} // namespace

TClientSocket::TClientSocket(QObject *parent) : QObject(parent)
{
}

TClientSocket::~TClientSocket()
{
    // Closed ones still waiting for a later turn go with this object, their parent.
    m_active = false;
    if (TCustomWinSocket *socket = std::exchange(m_current, nullptr))
        socket->Drop();
    TCustomWinSocket::OrphanHeld(this);
}

void TClientSocket::setActive(bool active)
{
    if (active) {
        if (!m_active)
            start();
        return;
    }
    if (m_active)
        m_current->Close();
    else if (m_current)
        dropAttempt();
}

void TClientSocket::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    if (m_current)
        m_current->setReadingPaused(paused);
}

void TClientSocket::dropAttempt()
{
    std::exchange(m_current, nullptr)->Drop();
}

void TClientSocket::start()
{
    if (m_current)
        dropAttempt();
    if (!m_loop)
        m_loop = SocketLoop::forThisThread();

    const SocketAddress remote = remoteOf(m_address, m_port);
    sockaddr_storage kernel{};
    const socklen_t kernelLength = ToKernelAddress(remote, kernel);
    const int fd = ::socket(kernel.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        ThrowCannotCreateSocket();

    // The peer is the address connected to, so it is known even when the
    // connection is gone before anyone asks.
    auto *socket = new TCustomWinSocket({fd, remote, 0, m_readingPaused}, this, m_loop, this);
    m_current = socket;
    TCustomWinSocket::HandlerScope scope(socket);

    if (m_address.isEmpty()) {
        // No address to look up: the attempt fails inside this call.
        socket->Fail(eeLookup, kEmptyAddressCode);
        return;
    }

    int code = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&kernel), kernelLength) < 0)
        code = errno;
    switch (ClassifySocketErrno(code)) {
    case SocketErrno::InProgress:
    /* A non-blocking connect interrupted by a signal still goes on in the
       background, exactly as if it had given EINPROGRESS. */
    case SocketErrno::Interrupted:
        code = 0;
        break;
    default:
        break;
    }
    if (code == 0) {
        if (socket->Watch())
            return;
        code = errno;
    }

    // Refused at once: the attempt is closed with the disconnect event.
    socket->Close();
    ThrowSocketError(code, "connect");
}

void TClientSocket::socketConnected(TCustomWinSocket *socket)
{
    if (socket != m_current)
        return;
    m_active = true;
    emit Connect(socket);
}

void TClientSocket::socketRead(TCustomWinSocket *socket)
{
    emit Read(socket);
}

void TClientSocket::socketError(TCustomWinSocket *socket, TErrorEvent event, int &code)
{
    // A failed attempt is over before its error event: the handler may
    // start a new one at once.
    if (event == eeConnect && socket == m_current)
        m_current = nullptr;
    emit Error(socket, event, code);
}

void TClientSocket::socketDisconnected(TCustomWinSocket *socket)
{
    if (socket == m_current) {
        m_current = nullptr;
        m_active = false;
    }
    emit Disconnect(socket);
}

void TClientSocket::socketReleased(TCustomWinSocket *socket)
{
    // A handler may still hold it on this turn of the loop.
    socket->deleteLater();
}
