#pragma once

#include "SocketAddress.h"
#include "ui_UdpSourcesPage.h"

#include <QList>
#include <QWidget>

class LogView;
class QSortFilterProxyModel;
class QTimer;
class UdpPage;
class UdpSourcesModel;

// The UDP page's "来源 (n)" tab: the peers heard since binding, one row
// each, with the actions of the list's context menu (send to, show only
// the selected in the logs, show all). Its list comes from
// UdpSourcesPage.ui; its tab's title is the UDP page's to set.
class UdpSourcesPage final : public QWidget, private Ui::UdpSourcesPage
{
    Q_OBJECT
    Q_DISABLE_COPY(UdpSourcesPage)

public:
    explicit UdpSourcesPage(QWidget *parent = nullptr);

    // Lists the peers of page's socket; sends through page and filters its
    // logs. Once, before the page is used.
    void listSourcesOf(UdpPage &page);
    // What 清空 does to the list: every peer's counts start again from 0.
    void clearCounters();

    // Actions of UdpSourcesView.
    void SourcesSendClick();
    void SourcesFilterClick();
    void SourcesShowAllClick();

signals:
    // The tab's title: "来源 (n)", marked while the logs are filtered.
    void titleChanged(const QString &title);

private:
    // The peers of the selected rows, in the order they were first heard.
    QList<SocketAddress> SelectedSources() const;
    void UpdateSourcesTitle();

    UdpPage *Page = nullptr;
    LogView *MemoUdpASCII = nullptr;
    LogView *MemoUdpHEX = nullptr;

    UdpSourcesModel *Sources = nullptr;
    QSortFilterProxyModel *SortedSources = nullptr;
    // Peers come in bursts; the tab's title follows at most every so often.
    QTimer *SourcesTitleTimer = nullptr;
};
