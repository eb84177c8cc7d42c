#include "PresetsModel.h"

#include "HexEntry.h"
#include "MoveRows.h"

PresetsModel::PresetsModel(QObject *parent) : QAbstractTableModel(parent) {}

PresetsModel::Entry PresetsModel::entryOf(const Preset &preset)
{
    return {preset, BytesOfHexEntry(preset.hex)};
}

int PresetsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_presets.size());
}

int PresetsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PresetsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Entry &entry = m_presets.at(index.row());
    const bool hex = index.column() == Hex;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return hex ? entry.preset.hex : entry.preset.name;
    case Qt::ToolTipRole:
        return hex && !entry.bytes ? QVariant(QStringLiteral("HEX串非法！")) : QVariant();
    case InvalidRole:
        return hex && !entry.bytes;
    default:
        return {};
    }
}

bool PresetsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::EditRole)
        return false;
    Entry &entry = m_presets[index.row()];
    Preset changed = entry.preset;
    (index.column() == Hex ? changed.hex : changed.name) = value.toString();
    if (changed.hex == entry.preset.hex && changed.name == entry.preset.name)
        return true;
    entry = entryOf(changed);
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags PresetsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant PresetsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && (section == Name || section == Hex))
        return section == Name ? QStringLiteral("名称") : QStringLiteral("HEX");
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool PresetsModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (!RowsMayGo(m_presets.size(), parent, row, count))
        return false;
    beginRemoveRows({}, row, row + count - 1);
    m_presets.remove(row, count);
    endRemoveRows();
    return true;
}

bool PresetsModel::moveRows(const QModelIndex &from, int row, int count, const QModelIndex &to, int destination)
{
    if (!RowsMayMove(m_presets.size(), from, row, count, to, destination)
        || !beginMoveRows({}, row, row + count - 1, {}, destination))
        return false;
    MoveListItems(m_presets, row, count, destination);
    endMoveRows();
    return true;
}

QList<Preset> PresetsModel::presets() const
{
    QList<Preset> presets;
    presets.reserve(m_presets.size());
    for (const Entry &entry : m_presets)
        presets.append(entry.preset);
    return presets;
}

void PresetsModel::insertPreset(int row, const Preset &preset)
{
    row = std::clamp(row, 0, int(m_presets.size()));
    beginInsertRows({}, row, row);
    m_presets.insert(row, entryOf(preset));
    endInsertRows();
}

void PresetsModel::setPresets(const QList<Preset> &presets)
{
    beginResetModel();
    m_presets.clear();
    m_presets.reserve(presets.size());
    for (const Preset &preset : presets)
        m_presets.append(entryOf(preset));
    endResetModel();
}
