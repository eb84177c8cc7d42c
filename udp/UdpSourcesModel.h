#pragma once

#include "LocalTimeText.h"
#include "SocketAddress.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QTimer>

class TUdpSocket;
struct UdpDatagram;

// The peers a UDP socket has received from, one row each in the order
// they were first heard: when first and last, how many datagrams and how
// many bytes. The new peers of a batch of datagrams are inserted at once,
// together; the rows heard from again are noted, and at most every
// RefreshMs, never per datagram, what they show is brought up to date (the
// text of their last time made then) and views are told, a signal for each
// run of such rows. Rows not heard from cost nothing.
class UdpSourcesModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY(UdpSourcesModel)

public:
    enum Column {
        AddressColumn,
        PortColumn,
        FirstColumn,
        LastColumn,
        DatagramsColumn,
        BytesColumn,
        ColumnCount
    };
    // What a column sorts by: numbers, the address as its value (IPv4,
    // then IPv6).
    static constexpr int SortRole = Qt::UserRole;
    static constexpr int RefreshMs = 100;

    // The peers listed at most: beyond them the one first heard longest ago
    // is forgotten, as the UDP page forgets it (UdpPage::MostPeers).
    static constexpr int MostRows = 100000;

    explicit UdpSourcesModel(TUdpSocket *socket, QObject *parent = nullptr, int mostRows = MostRows);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The peer of a row, or the null address for a row out of range.
    SocketAddress peerAt(int row) const;
    int sourceCount() const { return int(m_rows.size()); }
    // The peers forgotten since the list was last cleared, to keep it within its bound.
    qint64 forgottenCount() const { return m_forgotten; }
    // Forgets every peer: the socket has been bound anew.
    void clear();
    // The peers stay listed, their datagrams and bytes counted from 0 again
    // (the page's logs and total were cleared); costs a pass over the rows.
    void resetCounters();

private:
    void received(const QList<UdpDatagram> &datagrams);
    void refreshCounters();
    // Forgets the rows first heard longest ago while there are more than m_mostRows.
    void forgetBeyondBound();

    // What has been heard from a peer up to a moment.
    struct Heard
    {
        qint64 lastMs = 0; // since the epoch
        qint64 datagrams = 0;
        qint64 bytes = 0;
    };
    struct Row
    {
        SocketAddress peer;
        qint64 firstMs = 0; // since the epoch
        Heard shown; // as of the last refresh: what the views were told
        Heard now;
        QString address;
        QString firstText;
        QString lastText;
        bool heard = false; // since the last refresh
    };

    // Rows are numbered from the first ever listed: row r of the model is
    // number m_forgotten + r, so forgetting the oldest renumbers nothing.
    QList<Row> m_rows;
    QHash<SocketAddress, qint64> m_numberOf;
    QList<qint64> m_heard; // the numbers of the rows whose flag is set, in no order
    int m_mostRows;
    qint64 m_forgotten = 0;
    QTimer m_refresh;
    LocalTimeText m_timeText;
};
