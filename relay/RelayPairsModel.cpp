#include "RelayPairsModel.h"

#include <QStringList>

#include <algorithm>

namespace {
QString headerText(int column)
{
    switch (column) {
    case RelayPairsModel::NumberColumn:
        return QStringLiteral("序号");
    case RelayPairsModel::AddressColumn:
        return QStringLiteral("设备地址");
    case RelayPairsModel::PortColumn:
        return QStringLiteral("设备端口");
    case RelayPairsModel::TargetPortColumn:
        return QStringLiteral("目标本地端口");
    case RelayPairsModel::TimeColumn:
        return QStringLiteral("连接时间");
    case RelayPairsModel::ToServerColumn:
        return QStringLiteral("设备→服务器");
    case RelayPairsModel::ToDeviceColumn:
        return QStringLiteral("服务器→设备");
    case RelayPairsModel::QueuedToServerColumn:
        return QStringLiteral("待发→服务器");
    case RelayPairsModel::QueuedToDeviceColumn:
        return QStringLiteral("待发→设备");
    case RelayPairsModel::StageColumn:
        return QStringLiteral("状态");
    case RelayPairsModel::DeviceTlsColumn:
        return QStringLiteral("设备侧TLS");
    case RelayPairsModel::TargetTlsColumn:
        return QStringLiteral("目标侧TLS");
    }
    return QString();
}
} // namespace

RelayPairsModel::RelayPairsModel(Relay *relay, QObject *parent) : QAbstractTableModel(parent), m_relay(relay)
{
    for (const quint64 pair : relay->Pairs())
        pairAdded(pair);
    connect(relay, &Relay::PairAdded, this, &RelayPairsModel::pairAdded);
    connect(relay, &Relay::PairRemoved, this, &RelayPairsModel::pairRemoved);
    connect(relay, &Relay::PairsDropping, this, &RelayPairsModel::pairsDropping);
    connect(relay, &Relay::PairChanged, this, [this](quint64 pair) {
        m_changed.insert(pair);
        if (!m_refresh.isActive())
            m_refresh.start();
    });
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &RelayPairsModel::refresh);
}

QString RelayPairsModel::stageText(RelayPairStage stage)
{
    switch (stage) {
    case RelayPairStage::Connecting:
        return QStringLiteral("连接中");
    case RelayPairStage::Connected:
        return QStringLiteral("已连接");
    case RelayPairStage::HalfClosed:
        return QStringLiteral("半关闭");
    case RelayPairStage::Closed:
        return QStringLiteral("已断开");
    }
    return QString();
}

int RelayPairsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RelayPairsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RelayPairsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    const Row &row = m_rows.at(index.row());
    const RelayPairValues &values = row.values;
    switch (role) {
    case Qt::DisplayRole:
        return shownText(row, index.column());
    case SortRole:
        switch (index.column()) {
        case NumberColumn:
            return values.number;
        case AddressColumn:
            return row.addressText;
        case PortColumn:
            return values.device.port();
        case TargetPortColumn:
            return values.targetLocalPort;
        case TimeColumn:
            return values.connectTime.toMSecsSinceEpoch();
        case ToServerColumn:
            return values.forwarded[0];
        case ToDeviceColumn:
            return values.forwarded[1];
        case QueuedToServerColumn:
            return values.queued[0];
        case QueuedToDeviceColumn:
            return values.queued[1];
        case StageColumn:
            return int(values.stage);
        case DeviceTlsColumn:
        case TargetTlsColumn:
            return shownText(row, index.column());
        }
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == AddressColumn || index.column() == TimeColumn || index.column() >= StageColumn)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QVariant();
}

QVariant RelayPairsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headerText(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

quint64 RelayPairsModel::pairAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).values.number : 0;
}

QString RelayPairsModel::rowsText(const QList<int> &rows) const
{
    QStringList lines;
    for (const int row : rows) {
        QStringList cells;
        for (int column = 0; column < ColumnCount; ++column)
            cells.append(shownText(m_rows.at(row), column));
        lines.append(cells.join(QLatin1Char('\t')));
    }
    return lines.join(QLatin1Char('\n'));
}

QString RelayPairsModel::shownText(const Row &row, int column) const
{
    const RelayPairValues &values = row.values;
    switch (column) {
    case NumberColumn:
        return QString::number(values.number);
    case AddressColumn:
        return row.addressText;
    case PortColumn:
        return QString::number(values.device.port());
    case TargetPortColumn:
        return values.targetLocalPort == 0 ? QString() : QString::number(values.targetLocalPort);
    case TimeColumn:
        return row.timeText;
    case ToServerColumn:
        return QString::number(values.forwarded[0]);
    case ToDeviceColumn:
        return QString::number(values.forwarded[1]);
    case QueuedToServerColumn:
        return QString::number(values.queued[0]);
    case QueuedToDeviceColumn:
        return QString::number(values.queued[1]);
    case StageColumn:
        return stageText(values.stage);
    case DeviceTlsColumn:
    case TargetTlsColumn: {
        const QString &version = values.tls[column - DeviceTlsColumn];
        return version.isEmpty() ? QStringLiteral("明文") : version;
    }
    }
    return QString();
}

int RelayPairsModel::rowOf(quint64 pair) const
{
    // Rows are in the order of acceptance, which numbers the pairs.
    const auto it = std::lower_bound(m_rows.cbegin(), m_rows.cend(), pair,
                                     [](const Row &row, quint64 number) { return row.values.number < number; });
    return it != m_rows.cend() && it->values.number == pair ? int(it - m_rows.cbegin()) : -1;
}

void RelayPairsModel::pairAdded(quint64 pair)
{
    const std::optional<RelayPairValues> values = m_relay->PairValues(pair);
    if (!values)
        return;
    Row row{*values, values->device.hostText(), m_timeText(values->connectTime.toMSecsSinceEpoch())};
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    m_rows.append(std::move(row));
    endInsertRows();
}

void RelayPairsModel::pairRemoved(quint64 pair)
{
    const int at = rowOf(pair);
    m_changed.remove(pair);
    if (at < 0)
        return;
    beginRemoveRows(QModelIndex(), at, at);
    m_rows.removeAt(at);
    endRemoveRows();
}

void RelayPairsModel::pairsDropping()
{
    beginResetModel();
    m_rows.clear();
    m_changed.clear();
    endResetModel();
}

void RelayPairsModel::refresh()
{
    if (!m_relay)
        return;
    QList<int> rows;
    rows.reserve(m_changed.size());
    for (const quint64 pair : std::as_const(m_changed)) {
        const int at = rowOf(pair);
        if (at < 0)
            continue;
        if (const std::optional<RelayPairValues> values = m_relay->PairValues(pair)) {
            m_rows[at].values = *values;
            rows.append(at);
        }
    }
    m_changed.clear();
    std::sort(rows.begin(), rows.end());
    // One signal for each run of neighbouring rows.
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        emit dataChanged(index(rows[i], 0), index(rows[j], ColumnCount - 1));
        i = j + 1;
    }
}
