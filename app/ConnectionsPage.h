#pragma once

#include <QList>
#include <QObject>

class ConnectionsModel;
class LogView;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;
class QTimer;
class ServerPage;
class TCustomWinSocket;
class TServerSocket;
namespace Ui {
class TFrmMain;
}

// The server page's "连接 (n)" tab: the server's connections, one row
// each, with the actions of the list's context menu (send to, disconnect,
// show only the selected in the logs, show all, copy).
class ConnectionsPage final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConnectionsPage)

public:
    // Lists the connections of server, whose sends it shares and whose
    // logs it filters.
    ConnectionsPage(Ui::TFrmMain &form, ServerPage &server, QObject *parent);

    // Actions of ConnectionsView.
    void ConnectionsSendClick();
    void ConnectionsDisconnectClick();
    void ConnectionsFilterClick();
    void ConnectionsShowAllClick();
    void ConnectionsCopyClick();

    // The accept numbers of the selected rows' connections, ascending.
    QList<quint64> SelectedConnections() const;

protected:
    // The list's showing and hiding, which set how often its counters are read.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The server page's EdtHEX bytes, as its own send sends them.
    QByteArray ServerSendBytes() const;
    void UpdateConnectionsTitle();

    ServerPage *Server;
    TServerSocket *ServerSocket;
    QTableView *ConnectionsView;
    QTabWidget *PageControl2;
    QWidget *TabSheet7;
    LogView *MemoASCII;
    LogView *MemoHEX;

    ConnectionsModel *Connections = nullptr;
    QSortFilterProxyModel *SortedConnections = nullptr;
    // Connections come and go in bursts; the tab's title follows at most
    // every so often.
    QTimer *ConnectionsTitleTimer = nullptr;
};
