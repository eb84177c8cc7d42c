#pragma once

#include "ErrorEvent.h"
#include "PageCapture.h"
#include "ui_ServerPage.h"

#include <QHash>
#include <QWidget>

class Capture;
class RepaintThrottle;
class SendToolsPanel;
class ServerSendTarget;
class TCustomWinSocket;
class SendToolsStore;
class TServerSocket;

// The "TCP服务器" page: listening, what its clients send (logged, counted
// and echoed), sending to every client, its linked fields, its error log
// and its status (panel 0 of the window's bar). Its controls come from
// ServerPage.ui; the page binds their events to its handlers. The focus of
// the window it is in decides which of the linked fields converts.
class ServerPage final : public QWidget, private Ui::ServerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerPage)

public:
    explicit ServerPage(QWidget *parent = nullptr);
    ~ServerPage() override;

    // The page's "发送工具", with the presets and rules of store, as the
    // page's last log tab.
    void addSendTools(SendToolsStore &store);
    // Where the page's status shows (the window's panel 0); shown there at once.
    void showStatusWith(PageCapture::StatusShown show);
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
    // The page's log views, MemoASCII and MemoHEX.
    LogView &textLog() const { return *MemoASCII; }
    LogView &hexLog() const { return *MemoHEX; }
    // The page's "发送工具" (once added), and what they send through.
    SendToolsPanel &tools() const { return *ToolsPanel; }
    ServerSendTarget &toolsTarget() const { return *ToolsTarget; }
    // EdtHEX's bytes as the server page sends them.
    QByteArray ServerSendBytes() const;
    // Bytes a connection of the page has taken to send, logged with it
    // while the page logs.
    void RecordSent(const TCustomWinSocket &Socket, const QByteArray &bytes);

    // Control events.
    void BtnListenClick();
    void BtnServerSendClick();
    void BtnClearServerLogClick();
    void EdtASCIIChange();
    void EdtHEXChange();

    // Socket events.
    void ServerSocketClientConnect(TCustomWinSocket *Socket);
    void ServerSocketClientRead(TCustomWinSocket *Socket);
    void ServerSocketClientDisconnect(TCustomWinSocket *Socket);
    void ServerSocketClientError(TCustomWinSocket *Socket, TErrorEvent ErrorEvent, int &ErrorCode);

private:
    void SetReceivedTotal(qint64 total);
    quint32 ServerSourceOf(const TCustomWinSocket *Socket);

    TServerSocket *ServerSocket;
    ServerSendTarget *ToolsTarget;
    SendToolsPanel *ToolsPanel = nullptr;
    // What the page has logged, and its status.
    PageCapture *ServerLog;
    Capture *ServerCapture;
    // The capture's source number of each connection, by its accept number.
    QHash<quint64, quint32> ServerSources;

    // The total changes at every chunk; repainting it each time would cost
    // more than receiving a small chunk.
    RepaintThrottle *ReceiveCountRepaint;
    // Bytes received since the page last started, stopped or cleared.
    qint64 ReceivedTotal = 0;
};
