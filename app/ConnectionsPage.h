#pragma once

#include "ui_ConnectionsPage.h"

#include <QList>
#include <QWidget>

class ConnectionsModel;
class LogView;
class QSortFilterProxyModel;
class QTimer;
class ServerPage;
class TCustomWinSocket;
class TServerSocket;

// The server page's "连接 (n)" tab: the server's connections, one row
// each, with the actions of the list's context menu (send to, disconnect,
// show only the selected in the logs, show all, copy). Its list comes from
// ConnectionsPage.ui; its tab's title is the server page's to set.
class ConnectionsPage final : public QWidget, private Ui::ConnectionsPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ConnectionsPage)

public:
    explicit ConnectionsPage(QWidget *parent = nullptr);

    // Lists the connections of server, whose sends it shares and whose
    // logs it filters. Once, before the page is used.
    void listConnectionsOf(ServerPage &server);

    // Actions of ConnectionsView.
    void ConnectionsSendClick();
    void ConnectionsDisconnectClick();
    void ConnectionsFilterClick();
    void ConnectionsShowAllClick();
    void ConnectionsCopyClick();

    // The accept numbers of the selected rows' connections, ascending.
    QList<quint64> SelectedConnections() const;

    // What the TLS handshake of a listed connection negotiated: the list's
    // TLS columns show from then on.
    void setConnectionTls(quint64 acceptNumber, const QString &version, const QString &cipher);
    // Shows or hides the TLS columns (hidden at start: plain TCP has none).
    void showTlsColumns(bool shown);

signals:
    // The rows selected have changed.
    void selectionChanged();
    // The tab's title: "连接 (n)", marked while the logs are filtered.
    void titleChanged(const QString &title);

protected:
    // The list's showing and hiding, which set how often its counters are read.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The server page's EdtHEX bytes, as its own send sends them.
    QByteArray ServerSendBytes() const;
    void UpdateConnectionsTitle();

    ServerPage *Server = nullptr;
    TServerSocket *ServerSocket = nullptr;
    LogView *MemoASCII = nullptr;
    LogView *MemoHEX = nullptr;

    ConnectionsModel *Connections = nullptr;
    QSortFilterProxyModel *SortedConnections = nullptr;
    // Connections come and go in bursts; the tab's title follows at most
    // every so often.
    QTimer *ConnectionsTitleTimer = nullptr;
};
