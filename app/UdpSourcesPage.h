#pragma once

#include "SocketAddress.h"

#include <QList>
#include <QObject>

class LogView;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;
class QTimer;
class UdpPage;
class UdpSourcesModel;
namespace Ui {
class TFrmMain;
}

// The UDP page's "来源 (n)" tab: the peers heard since binding, one row
// each, with the actions of the list's context menu (send to, show only
// the selected in the logs, show all).
class UdpSourcesPage final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UdpSourcesPage)

public:
    // Lists the peers of page's socket; sends through page and filters its logs.
    UdpSourcesPage(Ui::TFrmMain &form, UdpPage &page, QObject *parent);

    // Actions of UdpSourcesView.
    void SourcesSendClick();
    void SourcesFilterClick();
    void SourcesShowAllClick();

private:
    // The peers of the selected rows, in the order they were first heard.
    QList<SocketAddress> SelectedSources() const;
    void UpdateSourcesTitle();

    UdpPage *Page;
    QTableView *UdpSourcesView;
    QTabWidget *PageControlUdp;
    QWidget *TabSheetUdpSources;
    LogView *MemoUdpASCII;
    LogView *MemoUdpHEX;

    UdpSourcesModel *Sources = nullptr;
    QSortFilterProxyModel *SortedSources = nullptr;
    // Peers come in bursts; the tab's title follows at most every so often.
    QTimer *SourcesTitleTimer = nullptr;
};
