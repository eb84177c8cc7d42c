#pragma once

#include "ErrorEvent.h"
#include "ui_Main.h"

#include <QHash>
#include <QWidget>

class Capture;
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

    // Actions of ConnectionsView, bound in SetUpConnectionsPage().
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
    // The window's own members are named as its controls and handlers are,
    // in PascalCase; only Qt's overrides keep Qt's names.
    void SetReceivedTotal(qint64 total);
    void ShowClientIdle();
    // A page's capture has stopped logging: one line in its text log, and
    // the reason in its status panel until logging resumes.
    void ServerCaptureStopped(const QString &reason);
    void ClientCaptureStopped(const QString &reason);
    // A page's connection status, shown in its panel unless the reason its
    // logging stopped is shown there; and shown again once logging resumes.
    void SetServerStatus(const QString &text);
    void SetClientStatus(const QString &text);
    void ShowServerStatus();
    void ShowClientStatus();
    quint32 ServerSourceOf(const TCustomWinSocket *Socket);
    // EdtHEX's bytes as the server page sends them.
    QByteArray ServerSendBytes() const;
    void SetUpConnectionsPage();
    // The accept numbers of the selected rows' connections, ascending.
    QList<quint64> SelectedConnections() const;
    void UpdateConnectionsTitle();

    TServerSocket *ServerSocket;
    TClientSocket *ClientSocket;

    // The total changes at every chunk; repainting it each time would cost
    // more than receiving a small chunk.
    RepaintThrottle *ReceiveCountRepaint = nullptr;

    // What each page has logged; both of its views show it.
    Capture *ServerCapture = nullptr;
    Capture *ClientCapture = nullptr;
    // The capture's source number of each server connection, by its accept
    // number, and of the client's connection.
    QHash<quint64, quint32> ServerSources;
    quint32 ClientSource = 0;
    QString ServerStatus;
    QString ClientStatus;

    ConnectionsModel *Connections = nullptr;
    QSortFilterProxyModel *SortedConnections = nullptr;
    // Connections come and go in bursts; the tab's title follows at most
    // every so often.
    QTimer *ConnectionsTitleTimer = nullptr;

    // Bytes received by the server page since it last started, stopped or cleared.
    qint64 ReceivedTotal = 0;
};
