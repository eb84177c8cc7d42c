#pragma once

#include "LocalTimeText.h"
#include "Relay.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

// The relay's pairs as a table, one row each in the order of acceptance.
// A row keeps the values it shows; the relay says which pairs changed, and
// every RefreshMs only those rows are read again and views told of them,
// a signal for each run of rows, so that the cost of a refresh follows
// what changed, never the number of rows. Adding a row costs constant time,
// removing one a binary search and the shift of the rows after it.
class RelayPairsModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY(RelayPairsModel)

public:
    enum Column {
        NumberColumn,
        AddressColumn,
        PortColumn,
        TargetPortColumn,
        TimeColumn,
        ToServerColumn,
        ToDeviceColumn,
        QueuedToServerColumn,
        QueuedToDeviceColumn,
        StageColumn,
        // Each leg's TLS version, or 明文.
        DeviceTlsColumn,
        TargetTlsColumn,
        ColumnCount
    };
    static constexpr int SortRole = Qt::UserRole;
    static constexpr int RefreshMs = 100;

    explicit RelayPairsModel(Relay *relay, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    quint64 pairAt(int row) const;
    int pairCount() const { return int(m_rows.size()); }
    QString rowsText(const QList<int> &rows) const;
    // The text a stage shows as.
    static QString stageText(RelayPairStage stage);

private:
    struct Row
    {
        RelayPairValues values;
        QString addressText;
        QString timeText;
    };
    int rowOf(quint64 pair) const;
    void pairAdded(quint64 pair);
    void pairRemoved(quint64 pair);
    void pairsDropping();
    void refresh();
    QString shownText(const Row &row, int column) const;

    QPointer<Relay> m_relay;
    QList<Row> m_rows;
    QSet<quint64> m_changed;
    QTimer m_refresh;
    LocalTimeText m_timeText;
};
