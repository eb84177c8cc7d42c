/*
 * Lets the send tools work through the client page: bytes go out by the page's SendToPeer(), so
 * its sending path is shared, while readiness and the queue's length are read straight from the
 * socket.
 */
#include "ClientSendTarget.h"

#include "ClientPage.h"
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "EntryField.h"

ClientSendTarget::ClientSendTarget(ClientPage &page, TClientSocket &client, EntryField &hexField)
    : SendTarget(&page), m_page(&page), m_client(&client), m_hexField(&hexField)
{
    connect(m_hexField, &EntryField::textChanged, this, &SendTarget::hexFieldChanged);
    // Hooked up at each Connect, to the socket that the signal brings.
    connect(m_client, &TClientSocket::Connect, this, [this](TCustomWinSocket *socket) {
        connect(socket, &TCustomWinSocket::queueDrained, this, [this] { emit queueDrained(0); });
    });
}

QString ClientSendTarget::hexField() const
{
    return m_hexField->text();
}

bool ClientSendTarget::canSend() const
{
    return m_client->Active() && m_client->Socket() && m_client->Socket()->Connected();
}

void ClientSendTarget::sendToAll(const QByteArray &bytes)
{
    m_page->SendToPeer(bytes);
}

bool ClientSendTarget::sendTo(Peer, const QByteArray &bytes)
{
    return m_page->SendToPeer(bytes);
}

QList<SendTarget::Peer> ClientSendTarget::filePeers() const
{
    return {0};
}

qint64 ClientSendTarget::queuedBytes(Peer) const
{
    // canSend() also guards the Socket() pointer; -1 means no connection, 0 an empty queue.
    return canSend() ? m_client->Socket()->BytesQueued() : -1;
}
