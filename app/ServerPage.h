#pragma once

#include "ErrorEvent.h"
#include "LinkPage.h"
#include "ui_ServerPage.h"

#include "TlsConnectionInfo.h"

#include <QHash>

class EventSocket;
class TCustomWinSocket;
class TServerSocket;
class TlsPage;

// The "TCP服务器" page: listening, what its clients send (logged, counted
// and echoed), sending to every client, its linked fields, its error log
// and its status (panel 0 of the window's bar). Its controls come from
// ServerPage.ui; the page binds their events to its handlers. A peer is a
// connection by its accept number.
class ServerPage final : public LinkPage, private Ui::ServerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerPage)

public:
    explicit ServerPage(QWidget *parent = nullptr);
    ~ServerPage() override;

    // The width of the linked fields, which follow the window's.
    void setFieldWidth(int width);

    // As a person would: types the port into EdtServerPort and clicks
    // "侦听". A page already listening is left as it is.
    void listen(quint16 port);
    // Ticks or clears "收到数据后回送收到的数据".
    void setEcho(bool on);
    // What closing the window does to the page: its connections are
    // dropped without their disconnect events and it stops listening.
    void deactivateSocket();

    TServerSocket *socket() const { return ServerSocket; }
    // The inner page "TLS", once the page's inner pages are all there.
    TlsPage *tlsPage() const { return m_tls; }
    // EdtHEX's bytes as the server page sends them.
    QByteArray ServerSendBytes() const { return hexFieldBytes(); }

    // Control events.
    void BtnListenClick();
    void BtnServerSendClick();
    void BtnClearServerLogClick();
    void EdtASCIIChange();
    void EdtHEXChange();

    // Socket events, each with the connection as the event carried it
    // (Socket is null for an error of the listening socket).
    void ServerSocketClientConnect(EventSocket *Socket);
    void ServerSocketClientRead(EventSocket *Socket);
    void ServerSocketClientDisconnect(EventSocket *Socket);
    // Detail: what the entry adds to the code (SocketError::detail).
    void ServerSocketClientError(EventSocket *Socket, TErrorEvent ErrorEvent, int &ErrorCode,
                                 const QString &Detail = QString());

protected:
    void addPagesAfterTools(QTabWidget &tabs) override;
    QList<PeerNumber> peers() const override;
    bool handTo(PeerNumber peer, const QByteArray &bytes) override;
    // Through the socket layer's SendToEach: a large send to many is spread
    // over the loop's turns.
    void handToEach(const QList<PeerNumber> &peers, const QByteArray &bytes,
                    const std::function<void(PeerNumber)> &tookIt) override;
    quint32 sourceOf(PeerNumber peer) override;
    bool recordsSent(const QByteArray &bytes) const override;
    bool recordsReceived() const override;
    qint64 queuedBytes(PeerNumber peer) const override;
    bool canSend() const override;
    QString filePeersNote() const override;
    QString peerText(PeerNumber peer) const override;
    // The connections selected in "连接", or all of them when none is.
    QList<PeerNumber> filePeers() const override;

private:
    // Tells the send tools when the connection's queue drains, and when it
    // has gone.
    // The connection of peer while it is open.
    TCustomWinSocket *OpenConnection(PeerNumber peer) const;

    TServerSocket *ServerSocket;
    // "连接信息" follows the connection selected in "连接".
    void ShowSelectedTls();

    // The capture's source number of each connection, by its accept number.
    QHash<PeerNumber, quint32> ServerSources;
    TlsPage *m_tls = nullptr;
    // What each TLS connection negotiated, by its accept number.
    QHash<PeerNumber, TlsConnectionInfo> m_tlsInfos;
};
