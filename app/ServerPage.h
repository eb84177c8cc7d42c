#pragma once

#include "ErrorEvent.h"

#include <QHash>
#include <QObject>

class Capture;
class EntryField;
class LogView;
class PageCapture;
class QCheckBox;
class QLineEdit;
class QPushButton;
class RepaintThrottle;
class SendToolsPanel;
class ServerSendTarget;
class TCustomWinSocket;
class TServerSocket;
namespace Ui {
class TFrmMain;
}

// The "TCP服务器" page: listening, what its clients send (logged, counted
// and echoed), sending to every client, its linked fields, its error log
// and its status panel (panel 0). Its controls are the window's, from
// Main.ui; the page binds their events to its handlers.
class ServerPage final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerPage)

public:
    // Takes the page's controls from the window's form; window's focus
    // decides which of the linked fields converts.
    ServerPage(Ui::TFrmMain &form, QWidget &window);

    // As a person would: types the port into EdtServerPort and clicks
    // "侦听". A page already listening is left as it is.
    void listen(quint16 port);
    // Ticks or clears "收到数据后回送收到的数据".
    void setEcho(bool on);
    // What closing the window does to the page: its connections are
    // dropped without their disconnect events and it stops listening.
    void deactivateSocket();

    TServerSocket *socket() const { return ServerSocket; }
    // The page's "发送工具", and what they send through.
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

    QWidget *Window;
    EntryField *EdtASCII;
    EntryField *EdtHEX;
    QPushButton *BtnServerSend;
    QLineEdit *EdtServerPort;
    QPushButton *BtnListen;
    QCheckBox *CbReply;
    QPushButton *BtnClearServerLog;
    EntryField *EdtReceiveCount;
    QCheckBox *CbShowReceiveData;
    LogView *MemoASCII;
    LogView *MemoHEX;

    TServerSocket *ServerSocket;
    ServerSendTarget *ToolsTarget;
    SendToolsPanel *ToolsPanel;
    // What the page has logged, and its status panel.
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
