/*
 * Keeps one outgoing connection up for as long as the bridge is on. start() makes the socket at
 * its first use and connects; a failed attempt or a drop emits lost() and goes through again(),
 * which arms a single-shot timer that leads back to connectNow(). m_on decides whether that cycle
 * goes on, and stop() ends it by clearing the flag.
 */
#include "TcpBridge.h"

#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "SocketError.h"

#include <QTimer>

TcpBridge::TcpBridge(QObject *parent) : QObject(parent), m_reconnect(new QTimer(this))
{
    m_reconnect->setSingleShot(true);
    m_reconnect->setInterval(ReconnectMs);
    connect(m_reconnect, &QTimer::timeout, this, &TcpBridge::connectNow);
}

TcpBridge::~TcpBridge()
{
    // Its last events reach nothing of a bridge half gone.
    if (m_socket)
        m_socket->disconnect(this);
}

void TcpBridge::makeSocket()
{
    // Made when first asked for: a window whose bridge is never used holds
    // no client socket besides the client page's own.
    m_socket = new TClientSocket(this);
    m_socket->setObjectName(QStringLiteral("BridgeSocket"));
    connect(m_socket, &TClientSocket::Connect, this, &TcpBridge::socketConnected);
    connect(m_socket, &TClientSocket::Read, this, &TcpBridge::socketRead);
    connect(m_socket, &TClientSocket::Disconnect, this, &TcpBridge::socketDisconnected);
    connect(m_socket, &TClientSocket::Error, this,
            [this](TCustomWinSocket *, const SocketError &error) { socketError(error); });
}

void TcpBridge::start(const QString &host, quint16 port)
{
    // Ends an earlier run first, so its connection and its pending retry do not mix with the new
    // target.
    stop();
    if (!m_socket)
        makeSocket();
    m_host = host;
    m_port = port;
    m_on = true;
    connectNow();
}

void TcpBridge::stop()
{
    // Cleared before the socket is closed: if closing raises the disconnect event, again() then
    // arms no retry.
    m_on = false;
    m_reconnect->stop();
    if (m_socket)
        m_socket->setActive(false);
}

bool TcpBridge::isConnected() const
{
    // An active socket may still be connecting, so the connection itself is asked too.
    return m_socket && m_socket->Active() && m_socket->Socket() && m_socket->Socket()->Connected();
}

bool TcpBridge::send(const QByteArray &bytes)
{
    return isConnected() && m_socket->Socket()->SendBytes(bytes) >= 0;
}

qint64 TcpBridge::queuedBytes() const
{
    return isConnected() ? m_socket->Socket()->BytesQueued() : 0;
}

void TcpBridge::setReadingPaused(bool paused)
{
    if (m_socket)
        m_socket->setReadingPaused(paused);
}

QString TcpBridge::target() const
{
    // An IPv6 address is bracketed to keep its colons apart from the port's: ::1 with port 80
    // gives [::1]:80.
    return m_host.contains(u':') ? QStringLiteral("[%1]:%2").arg(m_host).arg(m_port)
                                 : QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

void TcpBridge::connectNow()
{
    if (!m_on)
        return;
    m_socket->setAddress(m_host);
    m_socket->setPort(m_port);
    // A failure known at once takes the same path as one reported later by the Error signal, so it
    // is retried too.
    if (const std::optional<SocketError> failure = m_socket->setActive(true))
        socketError(*failure);
}

void TcpBridge::socketConnected(TCustomWinSocket *socket)
{
    m_wasConnected = true;
    connect(socket, &TCustomWinSocket::queueDrained, this, &TcpBridge::drained);
    emit connected(socket->Peer().toString());
}

void TcpBridge::socketRead(TCustomWinSocket *, const QByteArray &chunk)
{
    if (!chunk.isEmpty())
        emit received(chunk);
}

void TcpBridge::socketDisconnected()
{
    // Reading the flag also clears it, so failed attempts after this drop do not count as having
    // been up.
    const bool wasConnected = std::exchange(m_wasConnected, false);
    emit lost(QStringLiteral("连接已断开"), wasConnected);
    again();
}

void TcpBridge::socketError(const SocketError &error)
{
    // A connection that fails later also disconnects, which says so.
    if (error.event != eeConnect && error.event != eeLookup)
        return;
    const QString why = error.detail.isEmpty() ? QStringLiteral("Code=%1").arg(error.code)
                                               : QStringLiteral("Code=%1 %2").arg(error.code).arg(error.detail);
    emit lost(why, false);
    again();
}

void TcpBridge::again()
{
    // A timer already running is left alone, so a second report of the same failure does not push
    // the next attempt back.
    if (m_on && !m_reconnect->isActive())
        m_reconnect->start();
}
