#include "ClientSocket.h"

#include "CustomWinSocket.h"
#include "SocketError.h"
#include "SocketLoop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

TClientSocket::TClientSocket(QObject *parent) : QObject(parent)
{
}

TClientSocket::~TClientSocket()
{
    m_active = false;
    m_current = nullptr;
    while (!m_sockets.isEmpty())
        m_sockets.takeLast()->discard();
}

void TClientSocket::setActive(bool active)
{
    if (active) {
        if (!m_active)
            start();
        return;
    }
    if (m_active) {
        TCustomWinSocket *socket = m_current;
        socket->closeWithEvent(true);
    } else if (m_current) {
        dropAttempt();
    }
}

void TClientSocket::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    if (m_current)
        m_current->setReadPaused(paused);
}

void TClientSocket::dropAttempt()
{
    TCustomWinSocket *socket = m_current;
    m_current = nullptr;
    m_sockets.removeOne(socket);
    socket->discard();
}

void TClientSocket::start()
{
    if (m_current)
        dropAttempt();
    if (!m_loop)
        m_loop = SocketLoop::forThisThread();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        ThrowCannotCreateSocket();
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = ::inet_addr(m_address.toLatin1().constData());
    remote.sin_port = htons(quint16(m_port & 0xFFFF));

    // The peer is the address connected to, so it is known even when the
    // connection is gone before anyone asks.
    auto *socket = new TCustomWinSocket(fd, TCustomWinSocket::State::Connecting, remote, this, m_loop);
    socket->m_readPaused = m_readingPaused;
    m_sockets.append(socket);
    m_current = socket;
    TCustomWinSocket::BusyScope busy(socket);

    if (m_address.isEmpty()) {
        // No address to look up: the attempt fails inside this call.
        socket->fail(eeLookup, kEmptyAddressCode);
        return;
    }

    int code = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) < 0)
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
        if (socket->startWatching())
            return;
        code = errno;
    }

    // Refused at once: the attempt is closed with the disconnect event.
    socket->closeWithEvent(false);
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
    emit Error(socket, event, code);
}

void TClientSocket::socketDisconnected(TCustomWinSocket *socket)
{
    if (socket == m_current) {
        m_current = nullptr;
        m_active = false;
    }
    socket->release();
    emit Disconnect(socket);
}

void TClientSocket::socketAttemptFailed(TCustomWinSocket *socket)
{
    if (socket == m_current)
        m_current = nullptr;
    socket->release();
}

void TClientSocket::socketReleased(TCustomWinSocket *socket)
{
    m_sockets.removeOne(socket);
}
