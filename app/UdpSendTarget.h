#pragma once

#include "SendTarget.h"
#include "SocketAddress.h"

#include <QHash>
#include <QList>

class EntryField;
class QLineEdit;
class TUdpSocket;
class UdpPage;

/* The UDP page as its send tools see it. What everyone gets is a datagram
   to the typed destination, as 发送 sends it; each sender heard is a peer
   of its own, so that a reply goes back to where its datagram came from.
   A file is a stream, which datagrams would cut up at no boundary of its
   own: the page offers no peers for it. */
class UdpSendTarget final : public SendTarget
{
    Q_OBJECT

public:
    UdpSendTarget(UdpPage &page, TUdpSocket &socket, EntryField &hexField, QLineEdit &remotePort);

    QString hexField() const override;
    bool canSend() const override;
    void sendToAll(const QByteArray &bytes) override;
    void sendToAllThen(const QByteArray &bytes, const SendDone &done) override;
    bool sendTo(Peer peer, const QByteArray &bytes) override;
    QList<Peer> filePeers() const override;
    qint64 queuedBytes(Peer peer) const override;
    // The page's own rate, shared with its echo, and never to its own port.
    bool mayReplyTo(Peer peer) override;

    // The peer number of a sender, the same for as long as the page runs.
    Peer peerOf(const SocketAddress &sender);

protected:
    // The page's log, which its tools' sends do not wait for.
    Capture *noteLog() const override;

private:
    UdpPage *m_page;
    TUdpSocket *m_socket;
    EntryField *m_hexField;
    QLineEdit *m_remotePort;
    QHash<SocketAddress, Peer> m_peers;
    QList<SocketAddress> m_senders; // peer k is m_senders[k - 1]
};
