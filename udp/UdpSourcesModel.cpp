/*
 * Shows one row for each UDP peer, in the order they were met. received() numbers the senders
 * through the PeerRegistry, adds rows for new ones and counts for known ones, then drops the rows
 * of peers the registry has forgotten. Between batches, row i belongs to peer m_first + i, so
 * m_first and m_forgotten must move in step with the registry. Counts gather in a row's "now" and
 * reach "shown", which views read, when the refresh timer fires; a flood of datagrams thus costs
 * few view updates.
 */
#include "UdpSourcesModel.h"

#include "RowRuns.h"
#include "UdpSocket.h"

#include <QDateTime>

#include <algorithm>

namespace {

QString headerText(int column)
{
    switch (column) {
    case UdpSourcesModel::AddressColumn:
        return QStringLiteral("远程地址");
    case UdpSourcesModel::PortColumn:
        return QStringLiteral("远程端口");
    case UdpSourcesModel::FirstColumn:
        return QStringLiteral("首次");
    case UdpSourcesModel::LastColumn:
        return QStringLiteral("最近");
    case UdpSourcesModel::DatagramsColumn:
        return QStringLiteral("数据报");
    case UdpSourcesModel::BytesColumn:
        return QStringLiteral("字节");
    }
    return QString();
}

} // namespace

// At least one row is allowed, whatever mostRows says. The timer is single-shot and started by
// received(), so an idle model does no work.
UdpSourcesModel::UdpSourcesModel(QObject *parent, int mostRows)
    : QAbstractTableModel(parent), m_peers(std::max(mostRows, 1))
{
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &UdpSourcesModel::refreshCounters);
}

int UdpSourcesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int UdpSourcesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UdpSourcesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    const Row &row = m_rows.at(index.row());
    const SocketAddress &peer = *m_peers.addressOf(m_first + PeerRegistry::Peer(index.row()));
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case AddressColumn:
            return row.address;
        case PortColumn:
            return peer.port();
        case FirstColumn:
            return row.firstText;
        case LastColumn:
            return row.lastText;
        case DatagramsColumn:
            return row.shown.datagrams;
        case BytesColumn:
            return row.shown.bytes;
        }
        return QVariant();
    // Sorting uses raw values, such as milliseconds and the address's key, since the displayed
    // texts would sort by their characters.
    case SortRole:
        switch (column) {
        case AddressColumn:
            return peer.sortKey();
        case PortColumn:
            return peer.port();
        case FirstColumn:
            return row.firstMs;
        case LastColumn:
            return row.shown.lastMs;
        case DatagramsColumn:
            return row.shown.datagrams;
        case BytesColumn:
            return row.shown.bytes;
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        if (column == AddressColumn || column == FirstColumn || column == LastColumn)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QVariant UdpSourcesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headerText(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

SocketAddress UdpSourcesModel::peerAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? *m_peers.addressOf(m_first + PeerRegistry::Peer(row)) : SocketAddress();
}

// The registry goes on numbering after a clear, so m_first skips the same number of peers here;
// otherwise the next peer would be matched to a wrong row. Its count of forgotten peers restarts
// at 0, and so does m_forgotten.
void UdpSourcesModel::clear()
{
    beginResetModel();
    m_first += PeerRegistry::Peer(m_rows.size());
    m_rows.clear();
    m_peers.clear();
    m_heard.clear();
    m_forgotten = 0;
    endResetModel();
    m_refresh.stop();
}

void UdpSourcesModel::resetCounters()
{
    // The rows heard from since the last refresh stay noted: their last
    // time is still to be shown.
    for (Row &row : m_rows)
        row.now.datagrams = row.now.bytes = row.shown.datagrams = row.shown.bytes = 0;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, DatagramsColumn), index(int(m_rows.size()) - 1, BytesColumn),
                         {Qt::DisplayRole, SortRole});
}

// Returns each datagram's peer number, in the batch's order. New rows gather in a list of their
// own and are inserted together, with one signal for the batch.
QList<PeerRegistry::Peer> UdpSourcesModel::received(const QList<UdpDatagram> &datagrams)
{
    // One time for the batch: it came off the socket at once.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const PeerRegistry::Peer first = m_first + PeerRegistry::Peer(m_rows.size()); // the peer of the first row added
    QList<PeerRegistry::Peer> peers;
    peers.reserve(datagrams.size());
    QList<Row> added;
    for (const UdpDatagram &datagram : datagrams) {
        // A peer the registry forgets here keeps its row until the batch
        // is in; met again, it is a new peer with a row of its own.
        const PeerRegistry::Peer peer = m_peers.peerOf(datagram.peer);
        peers.append(peer);
        // The registry gives numbers in turn, so a peer is new exactly when it has the next
        // number. With m_first 1 and three rows, first is 4: a new sender gets 4 and becomes
        // added[0], and its second datagram, again 4 where 5 is next, counts there.
        if (peer == first + PeerRegistry::Peer(added.size())) {
            const QString text = m_timeText(now);
            const Heard heard{now, 1, datagram.bytes.size()};
            added.append({now, heard, heard, datagram.peer.hostText(), text, text});
            continue;
        }
        Row &row = peer < first ? m_rows[qsizetype(peer - m_first)] : added[qsizetype(peer - first)];
        row.now.lastMs = now;
        ++row.now.datagrams;
        row.now.bytes += datagram.bytes.size();
        if (peer >= first) {
            row.shown = row.now; // not in any view yet
        } else if (!row.heard) {
            // The flag keeps a peer in m_heard once, however many datagrams it sends before the
            // refresh.
            row.heard = true;
            m_heard.append(peer);
        }
    }
    if (!added.isEmpty()) {
        const int firstRow = int(m_rows.size());
        beginInsertRows(QModelIndex(), firstRow, firstRow + int(added.size()) - 1);
        m_rows.append(std::move(added));
        endInsertRows();
    }
    forgetBeyondBound();
    // A running timer is not restarted, or steady traffic would put the refresh off without end.
    if (!m_heard.isEmpty() && !m_refresh.isActive())
        m_refresh.start();
    return peers;
}

// Removes as many rows from the front as the registry has forgotten since the last call. With 100
// rows at a bound of 100, five new peers make 105; rows 0 to 4 go and m_first rises by 5. It runs
// after the insertion because a batch larger than the bound loses some of its own new rows too.
void UdpSourcesModel::forgetBeyondBound()
{
    const int excess = int(qint64(m_peers.forgotten()) - m_forgotten);
    if (excess <= 0)
        return;
    beginRemoveRows(QModelIndex(), 0, excess - 1);
    m_rows.remove(0, excess);
    m_first += PeerRegistry::Peer(excess);
    m_forgotten += excess;
    // A row forgotten before its refresh needs none.
    m_heard.removeIf([this](PeerRegistry::Peer peer) { return peer < m_first; });
    endRemoveRows();
    Q_ASSERT(m_rows.size() == m_peers.size());
}

// Sorted so that rows reach RowRuns in ascending order and views get one signal for each run, not
// one for each row. m_heard holds no forgotten peer by now, so each number leads to a row.
void UdpSourcesModel::refreshCounters()
{
    std::sort(m_heard.begin(), m_heard.end());
    RowRuns heard;
    for (const PeerRegistry::Peer peer : std::as_const(m_heard)) {
        const int i = int(peer - m_first);
        Row &row = m_rows[i];
        row.heard = false;
        row.shown = row.now;
        row.lastText = m_timeText(row.shown.lastMs);
        heard.add(i);
    }
    m_heard.clear();
    for (const auto &[firstRow, lastRow] : heard.runs())
        emit dataChanged(index(firstRow, LastColumn), index(lastRow, BytesColumn), {Qt::DisplayRole, SortRole});
}
