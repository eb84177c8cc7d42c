#pragma once

#include "ErrorEvent.h"
#include "ui_Main.h"

#include <QWidget>

class ConnectionsModel;
class QSortFilterProxyModel;
class QTimer;
class RepaintThrottle;
class TClientSocket;
class TCustomWinSocket;
class TServerSocket;

// The main window: its controls come from Main.ui under their own names;
// every piece of the program's logic is one of its event handlers.
class TFrmMain final : public QWidget, private Ui::TFrmMain
{
    Q_OBJECT
    Q_DISABLE_COPY(TFrmMain)

public:
    explicit TFrmMain(QWidget *parent = nullptr);
    ~TFrmMain() override;

public slots:
    // Control events, bound in Main.ui.
    void BtnListenClick();
    void BtnSendClick();
    void BtnServerSendClick();
    void BtnClientSendClick();
    void EdtASCIIChange();
    void EdtHEXChange();
    void BtnClearServerLogClick();
    void BtnClearClientLogClick();
    void EdtASCII_ClientChange();
    void EdtHex_ClientChange();

public:
    // Socket events, bound in the constructor.
    void ServerSocketClientConnect(TCustomWinSocket *Socket);
    void ClientSocketConnect(TCustomWinSocket *Socket);
    void ServerSocketClientRead(TCustomWinSocket *Socket);
    void ClientSocketRead(TCustomWinSocket *Socket);
    void ClientSocketDisconnect(TCustomWinSocket *Socket);
    void ServerSocketClientDisconnect(TCustomWinSocket *Socket);
    void ServerSocketClientError(TCustomWinSocket *Socket, TErrorEvent ErrorEvent, int &ErrorCode);
    void ClientSocketError(TCustomWinSocket *Socket, TErrorEvent ErrorEvent, int &ErrorCode);

    // Actions of ConnectionsView, bound in setUpConnectionsPage().
    void ConnectionsSendClick();
    void ConnectionsDisconnectClick();
    void ConnectionsFilterClick();
    void ConnectionsShowAllClick();
    void ConnectionsCopyClick();

    // Window events.
    void FormClose();
    void FormResize();
    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setReceivedTotal(qint64 total);
    // EdtHEX's bytes as the server page sends them.
    QByteArray serverSendBytes() const;
    void setUpConnectionsPage();
    QList<TCustomWinSocket *> selectedConnections() const;
    void updateConnectionsTitle();
    void showClientIdle();

    TServerSocket *ServerSocket;
    TClientSocket *ClientSocket;

    // The total changes at every chunk; repainting it each time would cost
    // more than receiving a small chunk.
    RepaintThrottle *m_receiveCountRepaint = nullptr;

    ConnectionsModel *m_connections = nullptr;
    QSortFilterProxyModel *m_sortedConnections = nullptr;
    // Connections come and go in bursts; the tab's title follows at most
    // every so often.
    QTimer *m_connectionsTitleTimer = nullptr;

    // Bytes received by the server page since it last started, stopped or cleared.
    qint64 ReceivedTotal = 0;
};
