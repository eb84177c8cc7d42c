/*
 * Adapts the UDP page to the generic send-target interface: whether a send is possible is read
 * live from the socket and the port field, and every datagram goes out through the page. Peers are
 * numbers counted from 1 into a list that only grows; peerOf hands them out, and the methods
 * taking a peer check the number against that list before using it.
 */
#include "UdpSendTarget.h"

#include "EntryField.h"
#include "PortText.h"
#include "UdpPage.h"
#include "UdpSocket.h"

#include <QLineEdit>

UdpSendTarget::UdpSendTarget(UdpPage &page, TUdpSocket &socket, EntryField &hexField, QLineEdit &remotePort)
    : SendTarget(&page), m_page(&page), m_socket(&socket), m_hexField(&hexField), m_remotePort(&remotePort)
{
    connect(m_hexField, &EntryField::textChanged, this, &SendTarget::hexFieldChanged);
}

QString UdpSendTarget::hexField() const
{
    return m_hexField->text();
}

bool UdpSendTarget::canSend() const
{
    // A repeat to a port that is not one would only meet its box each time.
    return m_socket->Active() && ParsePort(m_remotePort->text()).has_value();
}

void UdpSendTarget::sendToAll(const QByteArray &bytes)
{
    m_page->SendToTypedDestination(bytes);
}

void UdpSendTarget::sendToAllThen(const QByteArray &bytes, const SendDone &done)
{
    m_page->SendToTypedDestination(bytes, done);
}

bool UdpSendTarget::sendTo(Peer peer, const QByteArray &bytes)
{
    // With three senders heard, 1 to 3 pass and 3 reads index 2; 0 is no peer.
    if (!m_socket->Active() || peer == 0 || peer > Peer(m_senders.size()))
        return false;
    m_page->SendDatagram(m_senders[qsizetype(peer - 1)], bytes);
    return true;
}

QList<SendTarget::Peer> UdpSendTarget::filePeers() const
{
    return {};
}

Capture *UdpSendTarget::noteLog() const
{
    return m_page->capture();
}

qint64 UdpSendTarget::queuedBytes(Peer peer) const
{
    return m_socket->Active() && peer != 0 && peer <= Peer(m_senders.size()) ? 0 : -1;
}

bool UdpSendTarget::mayReplyTo(Peer peer)
{
    return peer != 0 && peer <= Peer(m_senders.size()) && m_page->MayReplyTo(m_senders[qsizetype(peer - 1)], peer);
}

SendTarget::Peer UdpSendTarget::peerOf(const SocketAddress &sender)
{
    const auto found = m_peers.constFind(sender);
    if (found != m_peers.constEnd())
        return *found;
    // Appending first makes the new size the number, so the first sender gets 1 at index 0.
    m_senders.append(sender);
    const Peer peer = Peer(m_senders.size());
    m_peers.insert(sender, peer);
    return peer;
}
