#pragma once

#include "ErrorEvent.h"
#include "LinkPage.h"
#include "ui_ClientPage.h"

class ClientOptionsPage;
class AddressHistory;
class EventSocket;
class QString;
class QTimer;
class TClientSocket;
class TlsPage;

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
    ClientOptionsPage &options() const { return *Options; }
    // The inner page "TLS", once the page's inner pages are all there.
    TlsPage *tlsPage() const { return m_tls; }
    // Sends to the peer as 发送 does, logged as sent; false when nothing took them.
    bool SendToPeer(const QByteArray &bytes);

    // Control events.
    void BtnSendClick();
    void BtnClientSendClick();
    void BtnClearClientLogClick();
    void EdtASCII_ClientChange();
    void EdtHex_ClientChange();
    // "测试会话恢复": connects again, offering the session just negotiated,
    // and logs whether the server resumed it.
    void TestResumptionClick();

    // Socket events, each with the connection as the event carried it
    // (Socket is null for an error that no connection raised).
    void ClientSocketConnect(EventSocket *Socket);
    void ClientSocketRead(EventSocket *Socket);
    void ClientSocketDisconnect(EventSocket *Socket);
    // Detail: what the entry adds to the code (SocketError::detail).
    void ClientSocketError(EventSocket *Socket, TErrorEvent ErrorEvent, int &ErrorCode,
                           const QString &Detail = QString());

protected:
    void addPagesAfterTools(QTabWidget &tabs) override;
    QList<PeerNumber> peers() const override;
    bool handTo(PeerNumber peer, const QByteArray &bytes) override;
    quint32 sourceOf(PeerNumber) override { return ClientSource; }
    qint64 queuedBytes(PeerNumber peer) const override;
    bool canSend() const override;
    QList<PeerNumber> filePeers() const override { return {0}; }
    QString peerText(PeerNumber peer) const override;

private:
    void ShowClientIdle();
    // After an attempt that failed or a connection that ended: another
    // attempt after the interval, while 自动重连 is ticked and no click has
    // stopped it; whether one is due.
    bool ScheduleReconnect();
    void StopReconnecting();
    void Reconnect();
    // The reconnecting attempt under way is over: one line in the text log.
    void LogReconnectResult(const QString &result);
    // A line of the page's own in its text log.
    void LogLine(const QString &line);

    TClientSocket *ClientSocket;
    ClientOptionsPage *Options;
    QTimer *ReconnectTimer;
    // From the click that connects to the click that stops it.
    bool ReconnectWanted = false;
    // Attempts made by reconnecting since that click, and the number of the
    // one under way (0 for none).
    int ReconnectCount = 0;
    int ReconnectAttempt = 0;
    // The capture's source number of the connection.
    quint32 ClientSource = 0;
    TlsPage *m_tls = nullptr;
    // The next connection is the resumption test's.
    bool m_testingResumption = false;
    // The addresses last connected to, offered as the address is typed.
    AddressHistory *m_addressHistory;
};
