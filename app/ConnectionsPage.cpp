#include "ConnectionsPage.h"

#include "Alignment.h"
#include "ConnectionsModel.h"
#include "CustomWinSocket.h"
#include "ErrorReport.h"
#include "FittedColumnsHeader.h"
#include "LogView.h"
#include "ServerPage.h"
#include "ServerSocket.h"
#include "ViewActions.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace {

const QString filterMark = QStringLiteral(" ·筛选");

} // namespace

ConnectionsPage::ConnectionsPage(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    InstallAlignment(this);
}

void ConnectionsPage::listConnectionsOf(ServerPage &server)
{
    Server = &server;
    ServerSocket = server.socket();
    MemoASCII = &server.textLog();
    MemoHEX = &server.hexLog();
    Connections = new ConnectionsModel(ServerSocket, this);
    SortedConnections = new QSortFilterProxyModel(this);
    SortedConnections->setSourceModel(Connections);
    SortedConnections->setSortRole(ConnectionsModel::SortRole);
    // Each column as wide as its title and the values in sight, the last
    // taking the room left, so that all seven show at the window's size.
    new FittedColumnsHeader(ConnectionsView);
    ConnectionsView->setModel(SortedConnections);
    connect(ConnectionsView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConnectionsPage::selectionChanged);
    ConnectionsView->verticalHeader()->hide();
    // Rows of one line: fixed heights let 19 000 rows scroll without
    // measuring each.
    ConnectionsView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ConnectionsView->verticalHeader()->setDefaultSectionSize(ConnectionsView->fontMetrics().height() + 4);
    ConnectionsView->setSortingEnabled(true);
    ConnectionsView->sortByColumn(ConnectionsModel::NumberColumn, Qt::AscendingOrder);
    showTlsColumns(false);
    // The rates are shown when asked for in the titles' menu: the seven
    // columns before them fill the list at the window's size.
    QHeaderView *titles = ConnectionsView->horizontalHeader();
    auto *showRates = new QAction(QStringLiteral("显示速率"), titles);
    showRates->setObjectName(QStringLiteral("ShowRatesAction"));
    showRates->setCheckable(true);
    titles->addAction(showRates);
    titles->setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto ratesShown = [this](bool shown) {
        for (const int column : {ConnectionsModel::ReceivedRateColumn, ConnectionsModel::SentRateColumn})
            ConnectionsView->setColumnHidden(column, !shown);
    };
    ratesShown(false);
    connect(showRates, &QAction::toggled, this, ratesShown);

    const auto bind = [this](QAction *action, void (ConnectionsPage::*handler)()) {
        connect(action, &QAction::triggered, this, handler);
    };
    bind(AddViewAction(ConnectionsView, QStringLiteral("发送到所选"), QKeySequence(Qt::CTRL | Qt::Key_Return)),
         &ConnectionsPage::ConnectionsSendClick);
    bind(AddViewAction(ConnectionsView, QStringLiteral("断开所选"), QKeySequence(Qt::Key_Delete)),
         &ConnectionsPage::ConnectionsDisconnectClick);
    AddViewSeparator(ConnectionsView);
    bind(AddViewAction(ConnectionsView, QStringLiteral("只看所选"), QKeySequence()),
         &ConnectionsPage::ConnectionsFilterClick);
    bind(AddViewAction(ConnectionsView, QStringLiteral("显示全部"), QKeySequence()),
         &ConnectionsPage::ConnectionsShowAllClick);
    AddViewSeparator(ConnectionsView);
    bind(AddViewAction(ConnectionsView, QStringLiteral("复制"), QKeySequence::Copy),
         &ConnectionsPage::ConnectionsCopyClick);

    // Counters out of sight are refreshed seldom; shown, at once.
    Connections->setShown(false);
    ConnectionsView->installEventFilter(this);

    ConnectionsTitleTimer = new QTimer(this);
    ConnectionsTitleTimer->setSingleShot(true);
    ConnectionsTitleTimer->setInterval(ConnectionsModel::RefreshMs);
    connect(ConnectionsTitleTimer, &QTimer::timeout, this, &ConnectionsPage::UpdateConnectionsTitle);
    const auto titleLater = [this] {
        if (!ConnectionsTitleTimer->isActive())
            ConnectionsTitleTimer->start();
    };
    connect(Connections, &QAbstractItemModel::rowsInserted, this, titleLater);
    connect(Connections, &QAbstractItemModel::rowsRemoved, this, titleLater);
    connect(Connections, &QAbstractItemModel::modelReset, this, titleLater);
    UpdateConnectionsTitle();
}

bool ConnectionsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ConnectionsView && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        Connections->setShown(event->type() == QEvent::Show);
    return QObject::eventFilter(watched, event);
}

void ConnectionsPage::UpdateConnectionsTitle()
{
    const bool filtered = !MemoASCII->sourceFilter().isEmpty();
    emit titleChanged(QStringLiteral("连接 (%1)").arg(Connections->connectionCount())
                      + (filtered ? filterMark : QString()));
}

void ConnectionsPage::setConnectionTls(quint64 acceptNumber, const QString &version, const QString &cipher)
{
    Connections->setTlsOf(acceptNumber, version, cipher);
    showTlsColumns(true);
}

void ConnectionsPage::showTlsColumns(bool shown)
{
    for (const int column : {ConnectionsModel::TlsVersionColumn, ConnectionsModel::TlsCipherColumn})
        ConnectionsView->setColumnHidden(column, !shown);
}

QByteArray ConnectionsPage::ServerSendBytes() const
{
    return Server->ServerSendBytes();
}

// Maps the selected view rows to model rows, sorts those and asks the model for their accept
// numbers. If the selected view rows 0, 1 and 2 show model rows 7, 2 and 5, they are taken as 2,
// 5, 7.
QList<quint64> ConnectionsPage::SelectedConnections() const
{
    QList<int> rows;
    const QModelIndexList selected = ConnectionsView->selectionModel()->selectedRows();
    rows.reserve(selected.size());
    for (const QModelIndex &index : selected)
        rows.append(SortedConnections->mapToSource(index).row());
    // In the order of acceptance, whatever the view's sort.
    std::sort(rows.begin(), rows.end());
    QList<quint64> numbers;
    numbers.reserve(rows.size());
    for (const int row : std::as_const(rows)) {
        // A row for which the model answers 0 has no number to give and is left out.
        if (const quint64 number = Connections->acceptNumberAt(row))
            numbers.append(number);
    }
    return numbers;
}

void ConnectionsPage::ConnectionsSendClick()
{
    Guarded([this] {
        const QByteArray bytes = ServerSendBytes();
        Server->sendToEach(SelectedConnections(), bytes);
    });
}

// Each Close() may bring a run of the loop in ServerPage::ServerSocketClientDisconnect(). With
// 1000 connections, all selected and still listed after closing, oldest first would take about 500
// 000 steps there, newest first about 2000.
void ConnectionsPage::ConnectionsDisconnectClick()
{
    Guarded([this] {
        // All targets are gathered before the first Close(), so the events it raises cannot
        // disturb the walk; a socket destroyed meanwhile leaves a null QPointer, which the loop
        // below skips.
        QList<QPointer<TCustomWinSocket>> targets;
        for (const quint64 number : SelectedConnections()) {
            if (TCustomWinSocket *socket = ServerSocket->Connection(number))
                targets.append(socket);
        }
        /* Newest first: the disconnect event's rule looks for another open
           connection from the oldest on, and finds one at once while the
           older ones are still open. */
        for (auto it = targets.crbegin(); it != targets.crend(); ++it) {
            if (*it)
                (*it)->Close();
        }
    });
}

void ConnectionsPage::ConnectionsFilterClick()
{
    Guarded([this] {
        QSet<QString> sources;
        for (const quint64 number : SelectedConnections()) {
            const TCustomWinSocket *socket = ServerSocket->Connection(number);
            if (!socket)
                continue;
            // The text must be the one that PageCapture::Connected() names the source by, or the
            // filter would match nothing. Two connections of the same peer text become one entry.
            sources.insert(socket->Peer().toString());
        }
        // With nothing selected, or none of the selected connections left, the set is empty and
        // this does the same as ConnectionsShowAllClick().
        MemoASCII->setSourceFilter(sources);
        MemoHEX->setSourceFilter(sources);
        UpdateConnectionsTitle();
    });
}

// An empty set lifts the filter. Both logs must get it, since the title is worked out from only
// one of them.
void ConnectionsPage::ConnectionsShowAllClick()
{
    Guarded([this] {
        MemoASCII->setSourceFilter({});
        MemoHEX->setSourceFilter({});
        UpdateConnectionsTitle();
    });
}

void ConnectionsPage::ConnectionsCopyClick()
{
    Guarded([this] {
        QList<int> rows;
        // In the order the view shows them.
        QModelIndexList selected = ConnectionsView->selectionModel()->selectedRows();
        // selectedRows() promises no order, so the indexes are sorted by view row while they still
        // are view indexes; after the mapping the row numbers would give the model's order.
        std::sort(selected.begin(), selected.end(),
                  [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
        for (const QModelIndex &index : std::as_const(selected))
            rows.append(SortedConnections->mapToSource(index).row());
        // An empty selection leaves the clipboard as it was.
        if (!rows.isEmpty())
            QGuiApplication::clipboard()->setText(Connections->rowsText(rows));
    });
}
