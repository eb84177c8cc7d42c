#pragma once

#include "ConnectionEvent.h"
#include "LocalTimeText.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

class TServerSocket;

// The server component's connections as a table, one row each in the
// order of acceptance. A row holds its connection's accept number, never
// the connection, and the values it shows: the peer and the accept time as
// text made once at accept, and the counters as of the last refresh. Every
// RefreshMs the counters are read again, in one walk down the rows beside
// the component's list (both in the order of acceptance), and views are
// told of the rows whose counters changed, a signal for each run of such
// rows; while nothing changes, nothing is signalled. While no view shows
// the list, the walk is made every HiddenRefreshMs only. Adding a row costs
// constant time. A connection that leaves empties its row at once (a binary
// search) and the emptied rows are taken out together on the next turn of
// the loop: a removal costs a sort proxy time in proportion to all rows, so
// thousands leaving at once are taken out a run of rows at a time, or by
// one reset when they are scattered. The rates are worked out at the first
// refresh a second or more after the last, in the same walk.
class ConnectionsModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ConnectionsModel)

public:
    enum Column {
        NumberColumn,
        AddressColumn,
        PortColumn,
        TimeColumn,
        ReceivedColumn,
        SentColumn,
        QueuedColumn,
        TlsVersionColumn,
        TlsCipherColumn,
        // Bytes a second over the last second or so, told apart from the
        // counters' changes.
        ReceivedRateColumn,
        SentRateColumn,
        ColumnCount
    };
    // What a column sorts by: numbers for every column, the address as its
    // 32-bit value.
    static constexpr int SortRole = Qt::UserRole;
    static constexpr int RefreshMs = 100;
    static constexpr int HiddenRefreshMs = 1000;

    explicit ConnectionsModel(TServerSocket *server, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The accept number of the connection shown in a row; 0 for a row whose
    // connection has left, until it is taken out.
    quint64 acceptNumberAt(int row) const;
    // The connections held, without the rows still to be taken out.
    int connectionCount() const { return int(m_rows.size()) - m_left; }
    // Whether a view shows the rows; shown again, they are refreshed at once.
    void setShown(bool shown);
    // What the TLS handshake of a listed connection negotiated, for its
    // last columns (empty for plain TCP).
    void setTlsOf(quint64 acceptNumber, const QString &version, const QString &cipher);
    // The rows as tab-separated text, one line each, as shown.
    QString rowsText(const QList<int> &rows) const;

private:
    void connectionAdded(quint64 acceptNumber, const ConnectionEvent &event);
    void connectionRemoved(int index, quint64 acceptNumber);
    void connectionsDropping();
    void takeOutLeftRows();
    void refreshCounters();

    struct Row
    {
        quint64 acceptNumber = 0; // ascending down the rows
        bool left = false; // its connection has left the list
        // Its texts are made when shown: a row of each of many idle
        // connections is kept small.
        SocketAddress peer;
        QByteArray addressKey; // what the address sorts by, kept for sorting many rows
        qint64 acceptMsecs = 0; // since the epoch
        ConnectionCounters counters; // as of the last refresh
        // The rates, and the counters they go on from.
        qint64 receivedRate = 0;
        qint64 sentRate = 0;
        ConnectionCounters rateBase;
    };
    QString shownText(const Row &row, int column) const;
    QVariant sortValue(const Row &row, int column) const;
    Row rowOf(const ConnectionEvent &event);

    QPointer<TServerSocket> m_server;
    QList<Row> m_rows;
    // The TLS version and cipher of the rows that have them: kept beside
    // the rows, which most connections' plain TCP leaves without.
    QHash<quint64, std::pair<QString, QString>> m_tls;
    int m_left = 0; // rows whose connection has left
    QTimer m_refresh;
    QTimer m_takeOut;
    mutable LocalTimeText m_timeText; // its cache of the last second's text
    // Since the rates were last worked out, at a refresh a second or more after.
    QElapsedTimer m_rateClock;
};
