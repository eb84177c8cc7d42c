#pragma once

#include "LocalTimeText.h"
#include "PeerRegistry.h"
#include "SocketAddress.h"

#include <QAbstractTableModel>
#include <QList>
#include <QTimer>

struct UdpDatagram;

// The peers a UDP socket has received from, each by its number in the
// page's registry, one row each in the order they were first heard (the
// registry's order: row r is the registry's r-th peer): when first and
// last, how many datagrams and how many bytes. The new peers of a batch of
// datagrams are inserted at once, together; the rows heard from again are
// noted, and at most every RefreshMs, never per datagram, what they show
// is brought up to date (the text of their last time made then) and views
// are told, a signal for each run of such rows. Rows not heard from cost
// nothing; a datagram costs the registry's one look-up.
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
    // is forgotten, from the list and the registry at once.
    static constexpr int MostRows = 100000;

    explicit UdpSourcesModel(QObject *parent = nullptr, int mostRows = MostRows);

    // A batch of datagrams as the socket received it: their peers' numbers,
    // in the batch's order.
    QList<PeerRegistry::Peer> received(const QList<UdpDatagram> &datagrams);
    // The peers listed, by their numbers.
    PeerRegistry &peers() { return m_peers; }
    const PeerRegistry &peers() const { return m_peers; }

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
    void refreshCounters();
    // Forgets the rows of the peers the registry has forgotten, the first heard longest ago.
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
        qint64 firstMs = 0; // since the epoch
        Heard shown; // as of the last refresh: what the views were told
        Heard now;
        QString address;
        QString firstText;
        QString lastText;
        bool heard = false; // since the last refresh
    };

    // Row r is peer m_first + r, so forgetting the oldest renumbers nothing.
    PeerRegistry m_peers;
    QList<Row> m_rows;
    PeerRegistry::Peer m_first = 1;
    QList<PeerRegistry::Peer> m_heard; // the peers of the rows whose flag is set, in no order
    qint64 m_forgotten = 0;
    QTimer m_refresh;
    LocalTimeText m_timeText;
};
