/*
 * Shows the UDP page's peers in a sortable table and acts on the selected ones: sending them the
 * hex field's bytes, or narrowing both logs to them. listSourcesOf has to run before any of these
 * actions, as it sets the page, logs and models they use. A sorting proxy stands between the model
 * and the view, so a selected row is mapped back before its peer is looked up. The tab's title is
 * built from the model's counts and the log's filter, at once when the filter changes and through
 * a timer when rows do.
 */
#include "UdpSourcesPage.h"

#include "Alignment.h"
#include "ErrorReport.h"
#include "FittedColumnsHeader.h"
#include "LogView.h"
#include "UdpPage.h"
#include "UdpSocket.h"
#include "UdpSourcesModel.h"
#include "ViewActions.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace {
const QString filterMark = QStringLiteral(" ·筛选");
} // namespace

UdpSourcesPage::UdpSourcesPage(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    InstallAlignment(this);
}

void UdpSourcesPage::listSourcesOf(UdpPage &page)
{
    Page = &page;
    MemoUdpASCII = &page.textLog();
    MemoUdpHEX = &page.hexLog();
    Sources = page.sources();
    SortedSources = new QSortFilterProxyModel(this);
    SortedSources->setSourceModel(Sources);
    // The proxy compares the values the model gives for this role, not the displayed text.
    SortedSources->setSortRole(UdpSourcesModel::SortRole);
    // The same titles and columns as the connections list.
    new FittedColumnsHeader(UdpSourcesView);
    UdpSourcesView->setModel(SortedSources);
    UdpSourcesView->verticalHeader()->hide();
    UdpSourcesView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    UdpSourcesView->verticalHeader()->setDefaultSectionSize(UdpSourcesView->fontMetrics().height() + 4);
    // Turning sorting on sorts at once by the header's current indicator, so the starting order
    // has to be set after it.
    UdpSourcesView->setSortingEnabled(true);
    // In the order they were first heard until a title is clicked.
    UdpSourcesView->sortByColumn(UdpSourcesModel::FirstColumn, Qt::AscendingOrder);

    const auto bind = [this](QAction *action, void (UdpSourcesPage::*handler)()) {
        connect(action, &QAction::triggered, this, handler);
    };
    bind(AddViewAction(UdpSourcesView, QStringLiteral("发送到所选"), QKeySequence(Qt::CTRL | Qt::Key_Return)),
         &UdpSourcesPage::SourcesSendClick);
    AddViewSeparator(UdpSourcesView);
    bind(AddViewAction(UdpSourcesView, QStringLiteral("只看所选"), QKeySequence()),
         &UdpSourcesPage::SourcesFilterClick);
    bind(AddViewAction(UdpSourcesView, QStringLiteral("显示全部"), QKeySequence()),
         &UdpSourcesPage::SourcesShowAllClick);

    // A new binding starts a new list (the page's), and shows every source again.
    connect(&page, &UdpPage::Bound, this, &UdpSourcesPage::SourcesShowAllClick);

    SourcesTitleTimer = new QTimer(this);
    SourcesTitleTimer->setSingleShot(true);
    SourcesTitleTimer->setInterval(UdpSourcesModel::RefreshMs);
    connect(SourcesTitleTimer, &QTimer::timeout, this, &UdpSourcesPage::UpdateSourcesTitle);
    const auto titleLater = [this] {
        // A running timer is left alone: restarting it for each change would put the title off for
        // as long as peers keep coming.
        if (!SourcesTitleTimer->isActive())
            SourcesTitleTimer->start();
    };
    connect(Sources, &QAbstractItemModel::rowsInserted, this, titleLater);
    connect(Sources, &QAbstractItemModel::rowsRemoved, this, titleLater);
    connect(Sources, &QAbstractItemModel::modelReset, this, titleLater);
    UpdateSourcesTitle();
}

void UdpSourcesPage::UpdateSourcesTitle()
{
    // The two logs get the same filter from this page's handlers, so one of them answers for both.
    const bool filtered = !MemoUdpASCII->sourceFilter().isEmpty();
    // The list is bounded: those it had to forget are counted in its title.
    const qint64 forgotten = Sources->forgottenCount();
    // With 12 sources, 3 forgotten and a filter on, the title reads "来源 (12，已忘记 3) ·筛选"; the
    // middle part is left out at 0.
    emit titleChanged(QStringLiteral("来源 (%1").arg(Sources->sourceCount())
                      + (forgotten > 0 ? QStringLiteral("，已忘记 %1").arg(forgotten) : QString()) + u')'
                      + (filtered ? filterMark : QString()));
}

void UdpSourcesPage::clearCounters()
{
    // The model is null until listSourcesOf has run, and there is nothing to reset before that.
    if (Sources)
        Sources->resetCounters();
}

QList<SocketAddress> UdpSourcesPage::SelectedSources() const
{
    QList<int> rows;
    const QModelIndexList selected = UdpSourcesView->selectionModel()->selectedRows();
    rows.reserve(selected.size());
    for (const QModelIndex &index : selected)
        rows.append(SortedSources->mapToSource(index).row());
    // The selection follows neither the model's order nor a fixed one, so rows are sorted after
    // mapping: model rows 7, 2 and 5 give their peers as 2, 5, 7, however the table is sorted.
    std::sort(rows.begin(), rows.end());
    QList<SocketAddress> peers;
    peers.reserve(rows.size());
    for (const int row : std::as_const(rows)) {
        const SocketAddress peer = Sources->peerAt(row);
        if (!peer.isNull())
            peers.append(peer);
    }
    return peers;
}

void UdpSourcesPage::SourcesSendClick()
{
    Guarded([this] {
        // Taken once before the loop, so each peer gets the same bytes even if the field changes
        // during the sends.
        const QByteArray bytes = Page->UdpSendBytes();
        for (const SocketAddress &peer : SelectedSources()) {
            // A handler of a failed send may have closed the socket.
            if (!Page->socket()->Active())
                return;
            Page->SendDatagram(peer, bytes);
        }
    });
}

void UdpSourcesPage::SourcesFilterClick()
{
    Guarded([this] {
        // The filter matches by the address's text. With no row selected the set stays empty,
        // which is what 显示全部 passes too.
        QSet<QString> sources;
        for (const SocketAddress &peer : SelectedSources())
            sources.insert(peer.toString());
        MemoUdpASCII->setSourceFilter(sources);
        MemoUdpHEX->setSourceFilter(sources);
        UpdateSourcesTitle();
    });
}

void UdpSourcesPage::SourcesShowAllClick()
{
    Guarded([this] {
        MemoUdpASCII->setSourceFilter({});
        MemoUdpHEX->setSourceFilter({});
        UpdateSourcesTitle();
    });
}
