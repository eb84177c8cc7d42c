#pragma once

#include "ErrorEvent.h"
#include "PageCapture.h"
#include "ui_ClientPage.h"

#include <QWidget>

class Capture;
class QString;
class ClientSendTarget;
class SendToolsPanel;
class SendToolsStore;
class TClientSocket;
class TCustomWinSocket;

// The "TCP客户端" page: connecting and disconnecting, what the peer sends
// (logged), sending to the peer, its linked fields, its error log and its
// status (panel 1 of the window's bar). Its controls come from
// ClientPage.ui; the page binds their events to its handlers. The focus of
// the window it is in decides which of the linked fields converts.
class ClientPage final : public QWidget, private Ui::ClientPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientPage)

public:
    explicit ClientPage(QWidget *parent = nullptr);
    ~ClientPage() override;

    // The page's "发送工具", with the presets and rules of store, as the
    // page's last log tab.
    void addSendTools(SendToolsStore &store);
    // Where the page's status shows (the window's panel 1); shown there at once.
    void showStatusWith(PageCapture::StatusShown show);

    // As a person would: types the address and the port into the page's
    // fields and clicks "连接". A page already connected, or connecting,
    // is left as it is.
    void connectTo(const QString &address, quint16 port);
    // What closing the window does to the page: a connection that is up
    // closes, with its disconnect event; an attempt still pending is left.
    void deactivateSocket();

    TClientSocket *socket() const { return ClientSocket; }
    // The page's "发送工具", once added.
    SendToolsPanel &tools() const { return *ToolsPanel; }
    // Sends to the peer as 发送 does, logged as sent; false when nothing took them.
    bool SendToPeer(const QByteArray &bytes);

    // Control events.
    void BtnSendClick();
    void BtnClientSendClick();
    void BtnClearClientLogClick();
    void EdtASCII_ClientChange();
    void EdtHex_ClientChange();

    // Socket events.
    void ClientSocketConnect(TCustomWinSocket *Socket);
    void ClientSocketRead(TCustomWinSocket *Socket);
    void ClientSocketDisconnect(TCustomWinSocket *Socket);
    // Detail: what the entry adds to the code (SocketError::detail).
    void ClientSocketError(TCustomWinSocket *Socket, TErrorEvent ErrorEvent, int &ErrorCode,
                           const QString &Detail = QString());

private:
    void ShowClientIdle();

    TClientSocket *ClientSocket;
    ClientSendTarget *ToolsTarget;
    SendToolsPanel *ToolsPanel = nullptr;
    // What the page has logged, and its status.
    PageCapture *ClientLog;
    Capture *ClientCapture;
    // The capture's source number of the connection.
    quint32 ClientSource = 0;
};
