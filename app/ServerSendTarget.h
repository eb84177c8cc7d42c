#pragma once

#include "SendTarget.h"

#include <QHash>
#include <QPointer>

#include <functional>

class EntryField;
class ServerPage;
class TCustomWinSocket;
class TServerSocket;

// The server page as its send tools see it: sends go to every connection,
// as 发送 does; a file goes to the connections selected in "连接", or to
// all when none is.
class ServerSendTarget final : public SendTarget
{
    Q_OBJECT

public:
    ServerSendTarget(ServerPage &page, TServerSocket &server, EntryField &hexField);

    // The connections page's selection, by accept number.
    void setSelection(std::function<QList<quint64>()> selected) { m_selected = std::move(selected); }
    // What the page tells of its connections.
    void connected(TCustomWinSocket &socket);
    void disconnected(TCustomWinSocket &socket);

    QString hexField() const override;
    bool canSend() const override;
    void sendToAll(const QByteArray &bytes) override;
    bool sendTo(Peer peer, const QByteArray &bytes) override;
    QList<Peer> filePeers() const override;
    qint64 queuedBytes(Peer peer) const override;

private:
    ServerPage *m_page;
    TServerSocket *m_server;
    EntryField *m_hexField;
    QHash<Peer, QPointer<TCustomWinSocket>> m_connections;
    std::function<QList<quint64>()> m_selected;
};
