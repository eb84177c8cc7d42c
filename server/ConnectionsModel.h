#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QTimer>

class TCustomWinSocket;
class TServerSocket;

// The server component's connections as a table, one row each in the
// order of acceptance. Rows follow the component's list as connections
// come and go; the counters are read from the connections when asked for,
// and views are told they changed at most every RefreshMs, never per
// chunk. Adding a row costs constant time, removing one time in
// proportion to the rows after it; a refresh costs one signal.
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
        ColumnCount
    };
    // What a column sorts by: numbers for every column, the address as its
    // 32-bit value.
    static constexpr int SortRole = Qt::UserRole;
    static constexpr int RefreshMs = 100;

    explicit ConnectionsModel(TServerSocket *server, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The connection shown in a row, valid while the row is there.
    TCustomWinSocket *connectionAt(int row) const { return m_rows.value(row); }
    // The rows as tab-separated text, one line each, as shown.
    QString rowsText(const QList<int> &rows) const;

private:
    void connectionAdded(TCustomWinSocket *socket);
    void connectionRemoved(int index);
    void connectionsDropping();
    void refreshCounters();

    QList<TCustomWinSocket *> m_rows;
    QTimer m_refresh;
};
