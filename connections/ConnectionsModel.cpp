/*
 * Presents a server's connections as a table, one row each, kept in ascending accept number so
 * that lookups can use a binary search. The server's signals add and retire rows, while a timer
 * polls for changed counters and works out the rates. A closed connection's row is first only
 * marked as left, and a zero-delay timer later takes all marked rows out together; until then,
 * whatever reads a row has to check that mark. TLS details live in a separate map by accept
 * number, cleared along with the rows they belong to.
 */
#include "ConnectionsModel.h"

#include "CustomWinSocket.h"
#include "RowRuns.h"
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
    case ConnectionsModel::TlsVersionColumn:
        return QStringLiteral("TLS 版本");
    case ConnectionsModel::TlsCipherColumn:
        return QStringLiteral("密码套件");
    case ConnectionsModel::ReceivedRateColumn:
        return QStringLiteral("接收速率");
    case ConnectionsModel::SentRateColumn:
        return QStringLiteral("发送速率");
    }
    return QString();
}

// Scattered runs of left rows beyond this many are taken out by one reset.
constexpr int kMostRunsRemoved = 32;

} // namespace

ConnectionsModel::ConnectionsModel(TServerSocket *server, QObject *parent)
    : QAbstractTableModel(parent), m_server(server)
{
    // Those listed already, as they are now; their changes from then on.
    server->TakeCounterChanges();
    // The binary searches rely on the server listing its connections in ascending id.
    for (int i = 0; i < server->ActiveConnections(); ++i)
        m_rows.append(rowOf(server->Connections(i)->Event()));
    connect(server, &TServerSocket::ConnectionAdded, this, &ConnectionsModel::connectionAdded);
    connect(server, &TServerSocket::ConnectionRemoved, this, &ConnectionsModel::connectionRemoved);
    connect(server, &TServerSocket::ConnectionsDropping, this, &ConnectionsModel::connectionsDropping);

    m_refresh.setInterval(RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &ConnectionsModel::refreshCounters);
    if (!m_rows.isEmpty())
        m_refresh.start();

    // Fires once control is back in the event loop, so any number of connections closed in one
    // turn share a single pass.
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
    // A left row still gives its accept number as sort key, so a view sorted by that column has a
    // valid key for it until it goes; everything else about it reads as empty.
    if (row.left)
        return role == SortRole && index.column() == NumberColumn ? QVariant(row.acceptNumber) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return shownText(row, index.column());
    case SortRole:
        return sortValue(row, index.column());
    case Qt::TextAlignmentRole:
        if (index.column() == AddressColumn || index.column() == TimeColumn || index.column() >= TlsVersionColumn)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

// Gives values in their own types rather than as text, so that 9 sorts before 10. A connection
// with no TLS details noted yields empty strings, since looking up a missing key in the map gives
// a default pair.
QVariant ConnectionsModel::sortValue(const Row &row, int column) const
{
    switch (column) {
    case NumberColumn:
        return row.acceptNumber;
    case AddressColumn:
        return row.addressKey;
    case PortColumn:
        return row.peer.port();
    case TimeColumn:
        return row.acceptMsecs;
    case ReceivedColumn:
        return row.counters.received;
    case SentColumn:
        return row.counters.sent;
    case QueuedColumn:
        return row.counters.queued;
    case TlsVersionColumn:
        return m_tls.value(row.acceptNumber).first;
    case TlsCipherColumn:
        return m_tls.value(row.acceptNumber).second;
    case ReceivedRateColumn:
        return row.receivedRate;
    case SentRateColumn:
        return row.sentRate;
    }
    return QVariant();
}

QString ConnectionsModel::shownText(const Row &row, int column) const
{
    switch (column) {
    case AddressColumn:
        return row.peer.hostText();
    case TimeColumn:
        return m_timeText(row.acceptMsecs);
    default:
        // For the remaining columns the sort value itself, written out, is what is shown.
        return sortValue(row, column).toString();
    }
}

ConnectionsModel::Row ConnectionsModel::rowOf(const ConnectionEvent &event)
{
    Row row;
    row.acceptNumber = event.id;
    row.peer = event.peer;
    row.addressKey = event.peer.sortKey();
    row.acceptMsecs = event.acceptMsecs;
    row.counters = event.counters;
    // Starting the base at the present counters keeps earlier traffic out of the first rate: a
    // connection listed with 5000 bytes already received starts from 0, not from a burst of 5000.
    row.rateBase = row.counters;
    return row;
}

QVariant ConnectionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headerText(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Writes one line a row, in the order the caller gives, with tabs between the same texts the table
// shows. Row numbers that are out of range or belong to left rows are skipped, so a stale
// selection does no harm.
QString ConnectionsModel::rowsText(const QList<int> &rows) const
{
    QString text;
    for (const int index : rows) {
        if (index < 0 || index >= m_rows.size() || m_rows.at(index).left)
            continue;
        const Row &row = m_rows.at(index);
        QStringList fields;
        for (int column = 0; column < ColumnCount; ++column)
            fields.append(shownText(row, column));
        text += fields.join(QLatin1Char('\t'));
        text += QLatin1Char('\n');
    }
    return text;
}

quint64 ConnectionsModel::acceptNumberAt(int row) const
{
    // 0 stands for no connection, so callers must check for it before using the number.
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).left)
        return 0;
    return m_rows.at(row).acceptNumber;
}

void ConnectionsModel::setTlsOf(quint64 acceptNumber, const QString &version, const QString &cipher)
{
    const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), acceptNumber,
                                        [](const Row &row, quint64 number) { return row.acceptNumber < number; });
    // The search gives the first row whose number is not below the one sought, which may be
    // another connection's: with rows 3, 5 and 8, looking for 6 lands on 8. Hence the test for
    // equality.
    if (found == m_rows.end() || found->acceptNumber != acceptNumber || found->left)
        return;
    // Stored only once a live row is found, so the map gains no entry that takeOutLeftRows would
    // have no row to clear by.
    m_tls.insert(acceptNumber, {version, cipher});
    const int row = int(found - m_rows.begin());
    emit dataChanged(index(row, TlsVersionColumn), index(row, TlsCipherColumn));
}

void ConnectionsModel::connectionAdded(quint64, const ConnectionEvent &event)
{
    // Appending keeps the rows sorted only as long as each new connection has a higher accept
    // number than those before it.
    const int row = int(m_rows.size());
    Row added = rowOf(event);
    beginInsertRows(QModelIndex(), row, row);
    m_rows.append(std::move(added));
    endInsertRows();
    if (!m_refresh.isActive())
        m_refresh.start();
}

void ConnectionsModel::connectionRemoved(int, quint64 acceptNumber)
{
    const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), acceptNumber,
                                        [](const Row &row, quint64 number) { return row.acceptNumber < number; });
    // A repeated removal stops here too, so m_left counts each row once.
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
    // With rows 1, 2 and 5 left out of seven, the walk gives the runs (5, 5) and (1, 2). Removing
    // row 5 first leaves 1 and 2 where they were; the other way round, 5 would have become 3.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (!m_rows.at(row).left)
            continue;
        const int last = row;
        while (row > 0 && m_rows.at(row - 1).left)
            --row;
        runs.append({row, last});
    }
    // Done before any row is removed, because the accept numbers that lead to the map's entries go
    // with the rows.
    if (!m_tls.isEmpty()) {
        for (const Row &row : std::as_const(m_rows)) {
            if (row.left)
                m_tls.remove(row.acceptNumber);
        }
    }
    // Every removal is announced to the views separately, so many scattered ones cost more than
    // having the views read the whole model again. Runs are counted, not rows: a thousand
    // neighbouring rows are one removal.
    if (runs.size() > kMostRunsRemoved) {
        beginResetModel();
        m_rows.removeIf([](const Row &row) { return row.left; });
        m_left = 0;
        endResetModel();
    } else {
        for (const auto &[first, last] : std::as_const(runs)) {
            beginRemoveRows(QModelIndex(), first, last);
            m_rows.remove(first, last - first + 1);
            // Brought up to date before endRemoveRows, whose signal lets handlers call back into
            // the model.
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
    m_tls.clear();
    m_left = 0;
    endResetModel();
    // Neither timer has anything left to do; connectionAdded starts the refresh again with the
    // next row.
    m_refresh.stop();
    m_takeOut.stop();
}

void ConnectionsModel::setShown(bool shown)
{
    // While hidden, the table is polled at the other interval; the counters it misses meanwhile
    // are not lost, as the next poll collects them.
    const int interval = shown ? RefreshMs : HiddenRefreshMs;
    if (m_refresh.interval() == interval)
        return;
    m_refresh.setInterval(interval);
    // Read at once, so that the table does not show old figures until the new interval has passed.
    if (shown)
        refreshCounters();
}

void ConnectionsModel::refreshCounters()
{
    if (!m_server)
        return;
    // On the first poll the clock has only just started, so rates wait until a later one finds a
    // full second gone.
    if (!m_rateClock.isValid())
        m_rateClock.start();
    const qint64 rateMs = m_rateClock.elapsed();
    // This also keeps the divisor of the rates below from being zero.
    const bool rateDue = rateMs >= 1000;
    if (rateDue)
        m_rateClock.restart();
    const QList<ConnectionSnapshot> changes = m_server->TakeCounterChanges();
    if (changes.isEmpty() && !rateDue)
        return;
    // Rows are in the order of acceptance: a binary search finds each.
    QList<int> changed;
    changed.reserve(changes.size());
    for (const ConnectionSnapshot &snapshot : changes) {
        const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), snapshot.id,
                                            [](const Row &row, quint64 number) { return row.acceptNumber < number; });
        // A snapshot may belong to a connection whose row is marked left or already gone; it is
        // dropped, as is one that brings no change to show.
        if (found == m_rows.end() || found->acceptNumber != snapshot.id || found->left
            || found->counters == snapshot.counters)
            continue;
        found->counters = snapshot.counters;
        changed.append(int(found - m_rows.begin()));
    }
    // Changes need not arrive in row order; sorted, neighbouring rows follow one another when
    // added to the runs.
    std::sort(changed.begin(), changed.end());
    // The runs of rows whose counters, or rates, changed.
    RowRuns runs;
    RowRuns rateRuns;
    for (const int row : std::as_const(changed))
        runs.add(row);
    // Once a second every row's rate, idle ones back to zero too: a walk
    // over the rows' own values, never over the connections.
    for (int i = 0; rateDue && i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        if (row.left)
            continue;
        // Divided by the time really elapsed, not by a nominal second: 5000 bytes in 1250 ms give
        // 4000 bytes a second. Multiplying first keeps the integer division from losing the
        // fraction.
        const qint64 receivedRate = (row.counters.received - row.rateBase.received) * 1000 / rateMs;
        const qint64 sentRate = (row.counters.sent - row.rateBase.sent) * 1000 / rateMs;
        if (receivedRate != row.receivedRate || sentRate != row.sentRate)
            rateRuns.add(i);
        row.receivedRate = receivedRate;
        row.sentRate = sentRate;
        // Moved on even when the rate is unchanged, so that the next rate covers only the bytes of
        // its own period.
        row.rateBase = row.counters;
    }
    // A handler may stop the server, which empties the list.
    for (const auto &[first, last] : runs.runs()) {
        // Tested before each signal, as the row numbers were gathered before the first one went
        // out and any handler may have shortened the list since.
        if (last >= m_rows.size())
            break;
        emit dataChanged(index(first, ReceivedColumn), index(last, QueuedColumn), {Qt::DisplayRole, SortRole});
    }
    for (const auto &[first, last] : rateRuns.runs()) {
        if (last >= m_rows.size())
            break;
        emit dataChanged(index(first, ReceivedRateColumn), index(last, SentRateColumn), {Qt::DisplayRole, SortRole});
    }
}
