#include "UdpSourcesModel.h"

#include "UdpSocket.h"

#include <QDateTime>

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

QString timeText(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

UdpSourcesModel::UdpSourcesModel(TUdpSocket *socket, QObject *parent) : QAbstractTableModel(parent)
{
    connect(socket, &TUdpSocket::Received, this, &UdpSourcesModel::received);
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
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case AddressColumn:
            return row.peer.hostText();
        case PortColumn:
            return row.peer.port();
        case FirstColumn:
            return timeText(row.firstMs);
        case LastColumn:
            return timeText(row.lastMs);
        case DatagramsColumn:
            return row.datagrams;
        case BytesColumn:
            return row.bytes;
        }
        return QVariant();
    case SortRole:
        switch (column) {
        case AddressColumn:
            return row.peer.sortKey();
        case PortColumn:
            return row.peer.port();
        case FirstColumn:
            return row.firstMs;
        case LastColumn:
            return row.lastMs;
        case DatagramsColumn:
            return row.datagrams;
        case BytesColumn:
            return row.bytes;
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
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).peer : SocketAddress();
}

void UdpSourcesModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    endResetModel();
    m_refresh.stop();
}

void UdpSourcesModel::received(const QList<UdpDatagram> &datagrams)
{
    // One time for the batch: it came off the socket at once.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const UdpDatagram &datagram : datagrams) {
        const auto found = m_rowOf.constFind(datagram.peer);
        if (found == m_rowOf.constEnd()) {
            const int row = int(m_rows.size());
            beginInsertRows(QModelIndex(), row, row);
            m_rows.append({datagram.peer, now, now, 1, datagram.bytes.size()});
            m_rowOf.insert(datagram.peer, row);
            endInsertRows();
            continue;
        }
        Row &row = m_rows[*found];
        row.lastMs = now;
        ++row.datagrams;
        row.bytes += datagram.bytes.size();
    }
    if (!m_refresh.isActive())
        m_refresh.start();
}

void UdpSourcesModel::refreshCounters()
{
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, LastColumn), index(int(m_rows.size()) - 1, BytesColumn), {Qt::DisplayRole, SortRole});
}
