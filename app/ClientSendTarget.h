#pragma once

#include "SendTarget.h"

class ClientPage;
class EntryField;
class TClientSocket;

// The client page as its send tools see it: its one connection, peer 0.
class ClientSendTarget final : public SendTarget
{
    Q_OBJECT

public:
    ClientSendTarget(ClientPage &page, TClientSocket &client, EntryField &hexField);

    QString hexField() const override;
    bool canSend() const override;
    void sendToAll(const QByteArray &bytes) override;
    bool sendTo(Peer peer, const QByteArray &bytes) override;
    QList<Peer> filePeers() const override;
    qint64 queuedBytes(Peer peer) const override;

private:
    ClientPage *m_page;
    TClientSocket *m_client;
    EntryField *m_hexField;
};
