/*
 * Gives the send tools one way to reach the server's connections. connected() and disconnected()
 * keep a table of them by accept number; sendTo() and queuedBytes() look a peer up there, while
 * sendToAll() walks the server's own list. The table holds weak pointers, so a socket destroyed
 * without disconnected() leaves a null entry, which counts as gone.
 */
#include "ServerSendTarget.h"

#include "CustomWinSocket.h"
#include "EntryField.h"
#include "SendToEach.h"
#include "ServerPage.h"
#include "ServerSocket.h"

ServerSendTarget::ServerSendTarget(ServerPage &page, TServerSocket &server, EntryField &hexField)
    : SendTarget(&page), m_page(&page), m_server(&server), m_hexField(&hexField)
{
    connect(m_hexField, &EntryField::textChanged, this, &SendTarget::hexFieldChanged);
}

void ServerSendTarget::connected(TCustomWinSocket &socket)
{
    const Peer peer = socket.AcceptNumber();
    m_connections.insert(peer, &socket);
    // The number is captured by value: by the time destroyed() arrives, the socket can no longer
    // be asked for it.
    const auto drained = [this, peer] { emit queueDrained(peer); };
    connect(&socket, &TCustomWinSocket::queueDrained, this, drained);
    // A connection dropped without its disconnect event is gone all the same.
    connect(&socket, &QObject::destroyed, this, drained);
}

void ServerSendTarget::disconnected(TCustomWinSocket &socket)
{
    // Removed before the signal, so a slot that calls queuedBytes() at once gets -1 for this peer.
    m_connections.remove(socket.AcceptNumber());
    emit queueDrained(socket.AcceptNumber());
}

QString ServerSendTarget::hexField() const
{
    return m_hexField->text();
}

bool ServerSendTarget::canSend() const
{
    if (!m_server->Active())
        return false;
    for (const auto &socket : m_connections)
        if (socket && socket->Connected())
            return true;
    return false;
}

void ServerSendTarget::sendToAll(const QByteArray &bytes)
{
    if (!m_server->Active())
        return;
    QList<QPointer<TCustomWinSocket>> targets;
    const int count = m_server->ActiveConnections();
    targets.reserve(count);
    for (int i = 0; i < count; ++i)
        targets.append(m_server->Connections(i));
    SendToEach(targets, bytes, [this, &bytes](TCustomWinSocket &socket) { m_page->RecordSent(socket, bytes); });
}

bool ServerSendTarget::sendTo(Peer peer, const QByteArray &bytes)
{
    const QPointer<TCustomWinSocket> socket = m_connections.value(peer);
    // A negative result counts as a refusal, and a refused send is not recorded.
    if (!socket || !socket->Connected() || socket->SendBytes(bytes) < 0)
        return false;
    m_page->RecordSent(*socket, bytes);
    return true;
}

QList<SendTarget::Peer> ServerSendTarget::filePeers() const
{
    QList<Peer> peers = m_selected ? m_selected() : QList<Peer>();
    if (peers.isEmpty())
        peers = m_connections.keys();
    // A hash gives its keys in no fixed order; sorting makes the order that of the accept numbers.
    std::sort(peers.begin(), peers.end());
    return peers;
}

qint64 ServerSendTarget::queuedBytes(Peer peer) const
{
    const QPointer<TCustomWinSocket> socket = m_connections.value(peer);
    return socket && socket->Connected() ? socket->BytesQueued() : -1;
}
