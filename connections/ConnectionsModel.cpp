#include "ConnectionsModel.h"

#include "CustomWinSocket.h"
#include "ServerSocket.h"

#include <QStringList>

#include <algorithm>

namespace {

QString headerText(int column)
{
    switch (column) {
    case ConnectionsModel::NumberColumn:
        return QStringLiteral("序号");
    case ConnectionsModel::AddressColumn:
        return QStringLiteral("远程地址");
    case ConnectionsModel::PortColumn:
        return QStringLiteral("远程端口");
    case ConnectionsModel::TimeColumn:
        return QStringLiteral("连接时间");
    case ConnectionsModel::ReceivedColumn:
        return QStringLiteral("接收字节");
    case ConnectionsModel::SentColumn:
        return QStringLiteral("发送字节");
    case ConnectionsModel::QueuedColumn:
        return QStringLiteral("待发字节");
    }
    return QString();
}

QVariant sortValue(const TCustomWinSocket &socket, int column)
{
    const ConnectionCounters counters = socket.Counters();
    switch (column) {
    case ConnectionsModel::NumberColumn:
        return socket.AcceptNumber();
    case ConnectionsModel::AddressColumn:
        return socket.Peer().sortKey();
    case ConnectionsModel::PortColumn:
        return socket.Peer().port();
    case ConnectionsModel::TimeColumn:
        return socket.AcceptTime().toMSecsSinceEpoch();
    case ConnectionsModel::ReceivedColumn:
        return counters.received;
    case ConnectionsModel::SentColumn:
        return counters.sent;
    case ConnectionsModel::QueuedColumn:
        return counters.queued;
    }
    return QVariant();
}

QString shownText(const TCustomWinSocket &socket, int column)
{
    switch (column) {
    case ConnectionsModel::AddressColumn:
        return socket.Peer().hostText();
    case ConnectionsModel::TimeColumn:
        return socket.AcceptTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    default:
        return sortValue(socket, column).toString();
    }
}

// Scattered runs of left rows beyond this many are taken out by one reset.
constexpr int kMostRunsRemoved = 32;

} // namespace

ConnectionsModel::ConnectionsModel(TServerSocket *server, QObject *parent)
    : QAbstractTableModel(parent), m_server(server)
{
    for (int i = 0; i < server->ActiveConnections(); ++i)
        m_rows.append({server->Connections(i)->AcceptNumber(), false});
    connect(server, &TServerSocket::ConnectionAdded, this, &ConnectionsModel::connectionAdded);
    connect(server, &TServerSocket::ConnectionRemoved, this, &ConnectionsModel::connectionRemoved);
    connect(server, &TServerSocket::ConnectionsDropping, this, &ConnectionsModel::connectionsDropping);

    m_refresh.setInterval(RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &ConnectionsModel::refreshCounters);
    if (!m_rows.isEmpty())
        m_refresh.start();

    m_takeOut.setSingleShot(true);
    m_takeOut.setInterval(0);
    connect(&m_takeOut, &QTimer::timeout, this, &ConnectionsModel::takeOutLeftRows);
}

int ConnectionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ConnectionsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ConnectionsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    const Row &row = m_rows.at(index.row());
    const TCustomWinSocket *connection = connectionOf(index.row());
    if (!connection)
        return role == SortRole && index.column() == NumberColumn ? QVariant(row.acceptNumber) : QVariant();
    const TCustomWinSocket &socket = *connection;
    switch (role) {
    case Qt::DisplayRole:
        return shownText(socket, index.column());
    case SortRole:
        return sortValue(socket, index.column());
    case Qt::TextAlignmentRole:
        if (index.column() == AddressColumn || index.column() == TimeColumn)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QVariant ConnectionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headerText(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString ConnectionsModel::rowsText(const QList<int> &rows) const
{
    QString text;
    for (const int row : rows) {
        const TCustomWinSocket *socket = connectionOf(row);
        if (!socket)
            continue;
        QStringList fields;
        for (int column = 0; column < ColumnCount; ++column)
            fields.append(shownText(*socket, column));
        text += fields.join(QLatin1Char('\t'));
        text += QLatin1Char('\n');
    }
    return text;
}

quint64 ConnectionsModel::acceptNumberAt(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).left)
        return 0;
    return m_rows.at(row).acceptNumber;
}

const TCustomWinSocket *ConnectionsModel::connectionOf(int row) const
{
    const quint64 number = acceptNumberAt(row);
    return number != 0 && m_server ? m_server->Connection(number) : nullptr;
}

void ConnectionsModel::connectionAdded(quint64 acceptNumber)
{
    const int row = int(m_rows.size());
    beginInsertRows(QModelIndex(), row, row);
    m_rows.append({acceptNumber, false});
    endInsertRows();
    if (!m_refresh.isActive())
        m_refresh.start();
}

void ConnectionsModel::connectionRemoved(int, quint64 acceptNumber)
{
    const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), acceptNumber,
                                        [](const Row &row, quint64 number) { return row.acceptNumber < number; });
    if (found == m_rows.end() || found->acceptNumber != acceptNumber || found->left)
        return;
    found->left = true;
    ++m_left;
    // No dataChanged: a sort proxy would move the row, at the cost of a
    // removal. It shows empty until taken out, on this turn's end.
    m_takeOut.start();
}

void ConnectionsModel::takeOutLeftRows()
{
    if (m_left == 0)
        return;
    // Runs of left rows, from the last one up, so that taking one out
    // moves none of those still to go.
    QList<std::pair<int, int>> runs;
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (!m_rows.at(row).left)
            continue;
        const int last = row;
        while (row > 0 && m_rows.at(row - 1).left)
            --row;
        runs.append({row, last});
    }
    if (runs.size() > kMostRunsRemoved) {
        beginResetModel();
        m_rows.removeIf([](const Row &row) { return row.left; });
        m_left = 0;
        endResetModel();
    } else {
        for (const auto &[first, last] : std::as_const(runs)) {
            beginRemoveRows(QModelIndex(), first, last);
            m_rows.remove(first, last - first + 1);
            m_left -= last - first + 1;
            endRemoveRows();
        }
    }
    if (m_rows.isEmpty())
        m_refresh.stop();
}

void ConnectionsModel::connectionsDropping()
{
    // Every row goes at once: one reset costs less than a removal each.
    beginResetModel();
    m_rows.clear();
    m_left = 0;
    endResetModel();
    m_refresh.stop();
    m_takeOut.stop();
}

void ConnectionsModel::refreshCounters()
{
    if (m_rows.isEmpty())
        return;
    emit dataChanged(index(0, ReceivedColumn), index(int(m_rows.size()) - 1, QueuedColumn),
                     {Qt::DisplayRole, SortRole});
}
