#pragma once

#include "ToolsFiles.h"

#include <QAbstractTableModel>
#include <QList>

#include <optional>

/* The named presets in order, as values, each with its bytes made once
   when its hex is set, and the table a list shows and edits them in:
   名称 and HEX. A preset whose hex is not valid says so in its tooltip and
   in InvalidRole (its list marks it red). */
class PresetsModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY(PresetsModel)

public:
    enum Column {
        Name,
        Hex,
        ColumnCount
    };
    // A bool: true for the HEX cell of a preset whose hex is not valid.
    static constexpr int InvalidRole = Qt::UserRole + 1;

    explicit PresetsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;
    bool moveRows(const QModelIndex &from, int row, int count, const QModelIndex &to, int destination) override;

    const Preset &preset(int row) const { return m_presets.at(row).preset; }
    // The preset's bytes; nothing when its hex is not valid.
    const std::optional<QByteArray> &bytes(int row) const { return m_presets.at(row).bytes; }
    QList<Preset> presets() const;
    void insertPreset(int row, const Preset &preset);
    void setPresets(const QList<Preset> &presets);

private:
    struct Entry
    {
        Preset preset;
        std::optional<QByteArray> bytes;
    };
    static Entry entryOf(const Preset &preset);

    QList<Entry> m_presets;
};
