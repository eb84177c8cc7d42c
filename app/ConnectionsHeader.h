#pragma once

#include <QHeaderView>

// The column titles of the connections list, each as wide as its text and
// only the sorted one wider by the sort mark: room for a mark beside every
// title would make the seven columns too wide for the window.
class ConnectionsHeader final : public QHeaderView
{
    Q_OBJECT
    Q_DISABLE_COPY(ConnectionsHeader)

public:
    explicit ConnectionsHeader(QWidget *parent = nullptr);

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;
};
