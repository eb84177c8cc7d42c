#pragma once

#include "ErrorEvent.h"
#include "LinkPage.h"
#include "ui_ClientPage.h"

class EventSocket;
class QString;
class TClientSocket;

// The "TCP客户端" page: connecting and disconnecting, what the peer sends
// (logged), sending to the peer, its linked fields, its error log and its
// status (panel 1 of the window's bar). Its controls come from
// ClientPage.ui; the page binds their events to its handlers. Its one
// peer, 0, is its connection while it is up.
class ClientPage final : public LinkPage, private Ui::ClientPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientPage)

public:
    explicit ClientPage(QWidget *parent = nullptr);
    ~ClientPage() override;

    // As a person would: types the address and the port into the page's
    // fields and clicks "连接". A page already connected, or connecting,
    // is left as it is.
    void connectTo(const QString &address, quint16 port);
    // What closing the window does to the page: a connection that is up
    // closes, with its disconnect event; an attempt still pending is left.
    void deactivateSocket();

    TClientSocket *socket() const { return ClientSocket; }
    // Sends to the peer as 发送 does, logged as sent; false when nothing took them.
    bool SendToPeer(const QByteArray &bytes);

    // Control events.
    void BtnSendClick();
    void BtnClientSendClick();
    void BtnClearClientLogClick();
    void EdtASCII_ClientChange();
    void EdtHex_ClientChange();

    // Socket events, each with the connection as the event carried it
    // (Socket is null for an error that no connection raised).
    void ClientSocketConnect(EventSocket *Socket);
    void ClientSocketRead(EventSocket *Socket);
    void ClientSocketDisconnect(EventSocket *Socket);
    // Detail: what the entry adds to the code (SocketError::detail).
    void ClientSocketError(EventSocket *Socket, TErrorEvent ErrorEvent, int &ErrorCode,
                           const QString &Detail = QString());

protected:
    QList<PeerNumber> peers() const override;
    bool handTo(PeerNumber peer, const QByteArray &bytes) override;
    quint32 sourceOf(PeerNumber) override { return ClientSource; }
    qint64 queuedBytes(PeerNumber peer) const override;
    bool canSend() const override;
    QList<PeerNumber> filePeers() const override { return {0}; }

private:
    void ShowClientIdle();

    TClientSocket *ClientSocket;
    // The capture's source number of the connection.
    quint32 ClientSource = 0;
};
