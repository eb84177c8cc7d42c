#pragma once

#include "ErrorEvent.h"

#include <QObject>

class Capture;
class EntryField;
class LogView;
class PageCapture;
class QLineEdit;
class QPushButton;
class QString;
class ClientSendTarget;
class SendToolsPanel;
class TClientSocket;
class TCustomWinSocket;
namespace Ui {
class TFrmMain;
}

// The "TCP客户端" page: connecting and disconnecting, what the peer sends
// (logged), sending to the peer, its linked fields, its error log and its
// status panel (panel 1). Its controls are the window's, from Main.ui; the
// page binds their events to its handlers.
class ClientPage final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientPage)

public:
    // Takes the page's controls from the window's form; window's focus
    // decides which of the linked fields converts.
    ClientPage(Ui::TFrmMain &form, QWidget &window);

    // As a person would: types the address and the port into the page's
    // fields and clicks "连接". A page already connected, or connecting,
    // is left as it is.
    void connectTo(const QString &address, quint16 port);
    // What closing the window does to the page: a connection that is up
    // closes, with its disconnect event; an attempt still pending is left.
    void deactivateSocket();

    TClientSocket *socket() const { return ClientSocket; }
    // The page's "发送工具", and what they send through.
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

    QWidget *Window;
    EntryField *EdtASCII_Client;
    EntryField *EdtHex_Client;
    QLineEdit *EdtRemoteAddress;
    QLineEdit *EdtRemotePort;
    QPushButton *BtnSend;
    QPushButton *BtnClientSend;
    QPushButton *BtnClearClientLog;
    LogView *MemoASCII_Client;
    LogView *MemoHex_Client;

    TClientSocket *ClientSocket;
    ClientSendTarget *ToolsTarget;
    SendToolsPanel *ToolsPanel;
    // What the page has logged, and its status panel.
    PageCapture *ClientLog;
    Capture *ClientCapture;
    // The capture's source number of the connection.
    quint32 ClientSource = 0;
};
