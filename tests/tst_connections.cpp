/*
 * Drives the real main window with TCP clients on loopback and checks the table of server
 * connections against what those clients sent, received or saw closed. A fresh window and message
 * box catcher are built around every test run; a test then starts the server on a free port,
 * connects its clients, acts through buttons, keys or the list's actions, and compares. Clients,
 * server and window need the event loop to turn, so results that arrive later are waited for with
 * the QTRY macros. The table's counters follow the sockets with a delay, because they are
 * refreshed on a timer, so tests wait for a cell even when the page's total is already right.
 */
#include "AcceptedClients.h"
#include "Application.h"
#include "CapturedTraffic.h"
#include "ChangedRows.h"
#include "ConnectionsModel.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "FittedColumnsHeader.h"
#include "LoopbackAddress.h"
#include "LoopbackClient.h"
#include "MainWindow.h"
#include "MessageBoxCatcher.h"
#include "ServerSocket.h"
#include "StallWatch.h"
#include "WindowFixture.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clients = std::vector<std::unique_ptr<LoopbackClient>>;
// Anchored at both ends, so the line may hold nothing besides the time and the code. The time is
// free text; the code must be at least one digit and digits only.
const QRegularExpression errorEntryHead(QStringLiteral("^Socket Error Info:Time=(.+);Code=(\\d+)$"));

// The processor time the calling thread has used, system calls included.
qint64 threadMsecs()
{
    // This clock belongs to the calling thread, so two readings can be subtracted only if both
    // were taken on the same thread.
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Widened to 64 bits before the multiplication. Parts of a millisecond are dropped: 2 s and
    // 345678901 ns give 2000 + 345 = 2345.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What a view asks of its model: every value, whatever its role.
class AskedValues final : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Counted before the call is passed on, so an invalid answer from the source counts like a
        // valid one.
        ++asked;
        return QIdentityProxyModel::data(index, role);
    }
    // Mutable because data() is const. The test sets it back to 0 before each round it measures.
    mutable qint64 asked = 0;
};

} // namespace

// The server page's list of connections, through the real window with
// real clients on loopback.
class tst_Connections final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared here. A slot ending in _data
    // is not a test: it fills the table of rows for the test of the same name, which then runs
    // once for each row.
    void initTestCase();
    void init();
    void cleanup();
    void pageAndColumns();
    void rowsAndCounters();
    void sortsByNumber();
    void sortsByAddress();
    void sendToSelected_data();
    void sendToSelected();
    void sendToManyKeepsTheLoopTurning();
    void badHexSendsNothing();
    void disconnectSelected_data();
    void disconnectSelected();
    void disconnectDeliversQueuedBytes();
    void manyLeaveAtOnce_data();
    void manyLeaveAtOnce();
    void resetLeavesTheList();
    void stopEmptiesClearKeeps();
    void copiesRows();
    void filtersLogs();
    void columnsFit();
    void ratesOfEachConnection();
    void countersRefreshOnATimer();
    void refreshNamesChangedRowsOnly();
    void sizingAsksOnlyRowsInSight_data();
    void sizingAsksOnlyRowsInSight();

private:
    // Finds a control of the window under test by its object name.
    template<typename T>
    T *control(const char *name) const
    {
        // The leading :: is needed: inside the class the plain name would find this member
        // template instead of the free function.
        return ::control<T>(*m_window, name);
    }
    QLineEdit *edit(const char *name) const { return control<QLineEdit>(name); }
    EntryField *hexField() const { return control<EntryField>("EdtHEX"); }
    EntryField *countField() const { return control<EntryField>("EdtReceiveCount"); }
    QPushButton *button(const char *name) const { return control<QPushButton>(name); }
    QTableView *view() const { return control<QTableView>("ConnectionsView"); }
    TServerSocket *server() const { return control<TServerSocket>("ServerSocket"); }
    QString panel0() const { return control<QLabel>("StatusPanel0")->text(); }
    // Read as a Qt property, so the tests need not know the class of the log widget.
    QString log(const char *name) const { return control<QWidget>(name)->property("plainText").toString(); }
    QString tabTitle() const { return control<QTabWidget>("PageControl2")->tabText(2); }
    // The row is a position in the view's sorted order, so the same number can mean another
    // connection after a click on a header.
    QString cell(int row, int column) const { return view()->model()->index(row, column).data().toString(); }
    // The list's own model, below the view's sort.
    const QAbstractItemModel *listModel() const
    {
        // Holds while the view's model is the sort proxy itself. With another kind of proxy on top
        // the cast gives null, so sizingAsksOnlyRowsInSight calls this before it puts its counting
        // model in the view.
        return qobject_cast<const QSortFilterProxyModel *>(view()->model())->sourceModel();
    }
    QAction *action(const QString &text) const;
    void click(const char *name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    void showList() const;
    void selectRows(const QList<int> &rows) const;
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;

    // Gives the port the system chose, or 0 if the server did not start.
    quint16 startListening();
    // Callers compare the size of the result with the count they asked for before they index into
    // it.
    Clients connectClients(quint16 port, int count);

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<MessageBoxCatcher> m_catcher;
};

void tst_Connections::initTestCase()
{
    SetUpApplication();
}

void tst_Connections::init()
{
    // In place before the window is built, so that it is there for a message box raised during
    // construction too.
    m_catcher = std::make_unique<MessageBoxCatcher>();
    m_window = CreateMainWindow();
    m_window->show();
    // Keyboard shortcuts need an active window; a key sent earlier could be lost and the test
    // would fail for no fault of the list.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void tst_Connections::cleanup()
{
    // The window goes first, so that the catcher is still there while the window is torn down.
    m_window.reset();
    m_catcher.reset();
}

// Finds an entry of the list's context menu by its exact text. An unknown text ends the whole test
// program through qFatal, which does not return, so callers can use the result unchecked.
QAction *tst_Connections::action(const QString &text) const
{
    for (QAction *candidate : view()->actions()) {
        if (candidate->text() == text)
            return candidate;
    }
    qFatal("no action %s", qPrintable(text));
}

// Brings the connections page, the third tab, to the front and gives the list the focus. The focus
// matters: the shortcuts of the list's actions work only while the list or a child of it has it,
// so tests call this before key().
void tst_Connections::showList() const
{
    control<QTabWidget>("PageControl2")->setCurrentIndex(2);
    view()->setFocus();
}

// Replaces the selection by the given view rows. Each row is added to the ones before it, which is
// how {0, 2} leaves row 1 out; an empty list leaves nothing selected.
void tst_Connections::selectRows(const QList<int> &rows) const
{
    view()->clearSelection();
    for (const int row : rows)
        view()->selectionModel()->select(view()->model()->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Sends the key to the list, where it can set off a shortcut of one of its actions.
void tst_Connections::key(int key, Qt::KeyboardModifiers modifiers) const
{
    QTest::keyClick(view(), Qt::Key(key), modifiers);
}

// Expects the server to be stopped: the same button also stops it, so a call while it listens
// would close it and return 0.
quint16 tst_Connections::startListening()
{
    // Port 0 lets the system pick a free one, so runs do not collide over a fixed number; the real
    // one is read back from the socket.
    edit("EdtServerPort")->setText(QStringLiteral("0"));
    click("BtnListen");
    return server()->Active() ? server()->LocalPort() : 0;
}

Clients tst_Connections::connectClients(quint16 port, int count)
{
    // Passes on to the free function of the same name, which also gets the server socket.
    return ::connectClients(*server(), port, count);
}

void tst_Connections::pageAndColumns()
{
    auto *pages = control<QTabWidget>("PageControl2");
    // The send tools come after the connections, then TLS and the rates.
    QCOMPARE(pages->count(), 6);
    QCOMPARE(pages->tabText(3), QStringLiteral("发送工具"));
    QCOMPARE(pages->tabText(4), QStringLiteral("TLS"));
    QCOMPARE(pages->tabText(5), QStringLiteral("速率"));
    QCOMPARE(pages->tabText(0), QStringLiteral("ASCII"));
    QCOMPARE(pages->tabText(1), QStringLiteral("HEX"));
    QCOMPARE(tabTitle(), QStringLiteral("连接 (0)"));
    QCOMPARE(pages->currentIndex(), 0);
    // Ties the position used by showList() and tabTitle() to the page itself, so that a reordered
    // tab is noticed here first.
    QCOMPARE(pages->widget(2)->objectName(), QStringLiteral("TabSheet7"));

    // The order is that of the model's columns, which the other tests address through the
    // ConnectionsModel constants.
    const QStringList headers{"序号",     "远程地址", "远程端口", "连接时间", "接收字节", "发送字节",
                              "待发字节", "TLS 版本", "密码套件", "接收速率", "发送速率"};
    QStringList shown;
    for (int column = 0; column < view()->model()->columnCount(); ++column)
        shown.append(view()->model()->headerData(column, Qt::Horizontal).toString());
    QCOMPARE(shown, headers);

    QStringList actions;
    for (const QAction *each : view()->actions()) {
        // Text and shortcut are joined by a bar, so an action without a shortcut ends in a bare
        // bar, as "显示全部|" does.
        if (!each->isSeparator())
            actions.append(each->text() + QLatin1Char('|') + each->shortcut().toString());
        // With this context Del or Ctrl+C typed in an entry field elsewhere in the window does not
        // reach the list. Separators are let through, as they have no shortcut.
        QVERIFY(each->isSeparator() || each->shortcutContext() == Qt::WidgetWithChildrenShortcut);
    }
    QCOMPARE(actions, QStringList({"发送到所选|Ctrl+Return", "断开所选|Del", "只看所选|", "显示全部|", "复制|Ctrl+C"}));
    // The context menu is built by Qt from the view's own actions, so the list checked above is
    // also the menu.
    QCOMPARE(view()->contextMenuPolicy(), Qt::ActionsContextMenu);
}

void tst_Connections::rowsAndCounters()
{
    // A second of slack on both sides, because the cells show the time in whole seconds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const quint16 port = startListening();
    QVERIFY(port != 0);
    const Clients clients = connectClients(port, 3);
    QCOMPARE(clients.size(), size_t(3));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QCOMPARE(view()->model()->rowCount(), 3);
    QTRY_COMPARE(tabTitle(), QStringLiteral("连接 (3)"));

    for (int row = 0; row < 3; ++row) {
        QCOMPARE(cell(row, ConnectionsModel::NumberColumn), QString::number(row + 1));
        QCOMPARE(cell(row, ConnectionsModel::AddressColumn), QStringLiteral("127.0.0.1"));
        // Nothing has sorted the list yet, so rows stand in the order of connecting and row k
        // belongs to clients[k].
        QCOMPARE(cell(row, ConnectionsModel::PortColumn), QString::number(clients[row]->localPort()));
        const QDateTime at =
            QDateTime::fromString(cell(row, ConnectionsModel::TimeColumn), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The cell carries no milliseconds, so the lower bound drops its own: 12:00:04.700 becomes
        // 12:00:04.000.
        QVERIFY2(at >= before.addMSecs(-before.time().msec()) && at <= after, qPrintable(at.toString()));
        QCOMPARE(cell(row, ConnectionsModel::SentColumn), QStringLiteral("0"));
        QCOMPARE(cell(row, ConnectionsModel::QueuedColumn), QStringLiteral("0"));
    }

    // Each sends its own count, several chunks apart; the sum of the column
    // is the page's total.
    const int sizes[] = {5, 1000, 70000};
    qint64 total = 0;
    // The total is waited for after each write, so it passes through 5, 1005 and 71005 in turn.
    for (int k = 0; k < 3; ++k) {
        clients[k]->write(QByteArray(sizes[k], char('a' + k)));
        total += sizes[k];
        QTRY_COMPARE(countField()->text(), QString::number(total));
    }
    // The total can be right before the cells are, since the cells wait for the next refresh.
    for (int k = 0; k < 3; ++k)
        QTRY_COMPARE(cell(k, ConnectionsModel::ReceivedColumn), QString::number(sizes[k]));
    qint64 sum = 0;
    // SortRole gives the number behind the cell, so it can be added up without parsing the shown
    // text.
    for (int row = 0; row < 3; ++row)
        sum +=
            view()->model()->index(row, ConnectionsModel::ReceivedColumn).data(ConnectionsModel::SortRole).toLongLong();
    QCOMPARE(QString::number(sum), countField()->text());

    // A connection that leaves still counted in the total: the sum over
    // every connection seen since listening began.
    const qint64 leaving =
        view()->model()->index(0, ConnectionsModel::ReceivedColumn).data(ConnectionsModel::SortRole).toLongLong();
    // The oldest leaves, and the rows below move up: clients[1] is now row 0 and clients[2] is row
    // 1. The bytes of row 0 were read just before, as its cell goes with it.
    clients[0]->close();
    QTRY_COMPARE(view()->model()->rowCount(), 2);
    QTRY_COMPARE(tabTitle(), QStringLiteral("连接 (2)"));
    clients[2]->write("xyz");
    QTRY_COMPARE(cell(1, ConnectionsModel::ReceivedColumn), QString::number(sizes[2] + 3));
    // 5 from the connection that left, 1000 and 70003 from the two that remain: 71008.
    sum = leaving;
    for (int row = 0; row < 2; ++row)
        sum +=
            view()->model()->index(row, ConnectionsModel::ReceivedColumn).data(ConnectionsModel::SortRole).toLongLong();
    QCOMPARE(QString::number(sum), countField()->text());
    // A number belongs to its connection and is not given out again by position, so the first row
    // now shows 2.
    QCOMPARE(cell(0, ConnectionsModel::NumberColumn), QStringLiteral("2"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_Connections::sortsByNumber()
{
    const quint16 port = startListening();
    const Clients clients = connectClients(port, 3);
    QCOMPARE(clients.size(), size_t(3));
    // Chosen so that the two orders differ: as text they would come out as 1000, 200, 30, as
    // numbers as 30, 200, 1000.
    const int sizes[] = {200, 1000, 30};
    for (int k = 0; k < 3; ++k)
        clients[k]->write(QByteArray(sizes[k], 'x'));
    QTRY_COMPARE(countField()->text(), QStringLiteral("1230"));
    showList();
    // The list shows the counters as of its last refresh.
    QTRY_COMPARE(cell(2, ConnectionsModel::ReceivedColumn), QStringLiteral("30"));

    // Clicking the header sorts as numbers, not as text ("1000" < "200").
    QHeaderView *header = view()->horizontalHeader();
    // A point 5 pixels inside the section, in the coordinates of the header's viewport, which is
    // also where the click is sent.
    const QPoint received(header->sectionViewportPosition(ConnectionsModel::ReceivedColumn) + 5, 5);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, received);
    QStringList order;
    for (int row = 0; row < 3; ++row)
        order.append(cell(row, ConnectionsModel::ReceivedColumn));
    // Whether the first click sorts up or down is not at issue here; a descending list is turned
    // round so that just the comparison is judged.
    if (header->sortIndicatorOrder() == Qt::DescendingOrder)
        std::reverse(order.begin(), order.end());
    QCOMPARE(order, QStringList({"30", "200", "1000"}));
}

// Addresses sort as addresses: IPv4 by value (not as text, where
// "127.0.0.10" < "127.0.0.2"), then IPv6.
void tst_Connections::sortsByAddress()
{
    // One of the clients below connects from ::1, which cannot work without IPv6 on the loopback
    // interface.
    if (!hasIPv6Loopback())
        QSKIP("no IPv6 on the loopback interface");
    const quint16 port = startListening();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    // Connected in an order that is sorted neither forwards nor backwards, so a list left in order
    // of arrival cannot pass.
    for (const char *from : {"::1", "127.0.0.10", "127.255.255.254", "127.0.0.2", "127.0.0.1"}) {
        clients.push_back(connectClient(*server(), port, from));
        QVERIFY(clients.back());
    }
    showList();
    QHeaderView *header = view()->horizontalHeader();
    const QPoint address(header->sectionViewportPosition(ConnectionsModel::AddressColumn) + 5, 5);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, address);
    QStringList order;
    for (int row = 0; row < int(clients.size()); ++row)
        order.append(cell(row, ConnectionsModel::AddressColumn));
    if (header->sortIndicatorOrder() == Qt::DescendingOrder)
        std::reverse(order.begin(), order.end());
    QCOMPARE(order, QStringList({"127.0.0.1", "127.0.0.2", "127.0.0.10", "127.255.255.254", "::1"}));
}

// Covers both ways to the same action, the shortcut and the menu entry, and an empty selection,
// for which nobody may receive the first send.
void tst_Connections::sendToSelected_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<bool>("byKey");

    QTest::newRow("one, by key") << QList<int>{1} << true;
    QTest::newRow("one, from the menu") << QList<int>{2} << false;
    QTest::newRow("two") << QList<int>{0, 2} << true;
    QTest::newRow("none") << QList<int>{} << true;
}

void tst_Connections::sendToSelected()
{
    QFETCH(QList<int>, selected);
    QFETCH(bool, byKey);

    const quint16 port = startListening();
    const Clients clients = connectClients(port, 3);
    QCOMPARE(clients.size(), size_t(3));
    showList();
    selectRows(selected);
    // Hex for "ABC". The field is read when the action runs, so it can be refilled with "5A", the
    // letter Z, for the send to everyone.
    hexField()->setText(QStringLiteral("414243"));
    if (byKey)
        key(Qt::Key_Return, Qt::ControlModifier);
    else
        action(QStringLiteral("发送到所选"))->trigger();

    // A send to everyone after it: when it has arrived, nothing else came.
    hexField()->setText(QStringLiteral("5A"));
    click("BtnServerSend");
    for (int k = 0; k < 3; ++k) {
        // TCP keeps the order, so a chosen client ends with the four bytes "ABCZ" and another with
        // just "Z". A stray first send would show up in front of the Z.
        const QByteArray expected = selected.contains(k) ? QByteArray("ABCZ") : QByteArray("Z");
        // The size is waited for, as the bytes may come in pieces; the contents are compared once
        // it is right.
        QTRY_COMPARE(clients[k]->received.size(), expected.size());
        QCOMPARE(clients[k]->received, expected);
        QTRY_COMPARE(cell(k, ConnectionsModel::SentColumn), QString::number(expected.size()));
        QCOMPARE(cell(k, ConnectionsModel::QueuedColumn), QStringLiteral("0"));
        // Logged as sent to that connection, and to no other.
        const QString peer = QStringLiteral("127.0.0.1:%1").arg(clients[k]->localPort());
        // The peer is told apart by its port, since the three clients share one address.
        QCOMPARE(capturedBytes(*control<Capture>("ServerCapture"), Capture::Kind::Sent, peer), expected);
    }
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// Sends one mebibyte to each of 1000 connections and measures the longest stretch of processor
// time the window's thread spends between two timer ticks. The reading is done by a second thread
// on plain sockets, which also checks every byte it takes.
void tst_Connections::sendToManyKeepsTheLoopTurning()
{
    const quint16 port = startListening();
    QVERIFY(port != 0);
    // Peers that read on a thread of their own, so that their reading costs
    // the window's loop nothing.
    constexpr int peers = 1000;
    std::vector<int> fds;
    // Declared before the guard that joins the reader thread. Guards run in reverse order, so the
    // thread has ended before its descriptors are closed, also when a failed check returns early.
    const auto closeAll = qScopeGuard([&fds] {
        for (const int fd : fds)
            ::close(fd);
    });
    const sockaddr_in remote = loopback(port);
    for (int k = 0; k < peers; ++k) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        fds.push_back(fd);
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&remote), sizeof remote), 0);
    }
    // The connects above ran without the window's loop turning; the rows can fill in during this
    // wait.
    QTRY_COMPARE(view()->model()->rowCount(), peers);

    const QByteArray bytes = QByteArray(1024 * 1024, Qt::Uninitialized);
    // The pattern shifts from one block of 256 to the next, so a lost or misplaced piece does not
    // match: byte 0 is 0, and byte 256 is (1792 + 1) & 0xFF = 1.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        const_cast<char *>(bytes.constData())[i] = char((i * 7 + i / 251) & 0xFF);
    // Written by the reader thread and read by the window's thread, hence atomic.
    std::atomic<int> complete{0};
    std::atomic<bool> wrong{false};
    std::thread readers([&] {
        // How far each peer has read, which is also the offset in the pattern where its next piece
        // must match.
        std::vector<qsizetype> got(fds.size(), 0);
        std::vector<pollfd> polled;
        for (const int fd : fds)
            polled.push_back({fd, POLLIN, 0});
        // Ends the thread even if the bytes never come, so that the join at the end of the test
        // cannot wait forever.
        const QDeadlineTimer deadline(60000);
        char buffer[65536];
        while (complete < peers && !deadline.hasExpired()) {
            // Wakes after 100 ms at the latest, so the deadline and the count are looked at even
            // when nothing arrives.
            if (::poll(polled.data(), polled.size(), 100) <= 0)
                continue;
            for (size_t k = 0; k < polled.size(); ++k) {
                if (!(polled[k].revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(polled[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0)
                    continue;
                // The length is tested first: past the end of the pattern the comparison is not
                // made, because it would read outside the array.
                if (got[k] + n > bytes.size() || std::memcmp(buffer, bytes.constData() + got[k], size_t(n)) != 0)
                    wrong = true;
                got[k] += n;
                if (got[k] == bytes.size()) {
                    // No longer asks for input from this peer, and the count below goes up once
                    // for it.
                    polled[k].events = 0;
                    ++complete;
                }
            }
        }
    });
    // Needed on every way out: destroying a std::thread that has not been joined ends the program.
    const auto joinReaders = qScopeGuard([&readers] { readers.join(); });

    /* The loop's ticks while the send is handed over and goes out. What
       counts is the time the window's thread works between two ticks: on a
       busy machine the wait for a processor comes on top, and is no fault
       of the program. */
    qint64 lastTick = threadMsecs();
    qint64 longestGap = 0;
    QTimer ticks;
    // The timer fires on the window's thread, so threadMsecs() reads that thread's clock here and
    // not the reader's.
    connect(&ticks, &QTimer::timeout, this, [&] {
        const qint64 now = threadMsecs();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    // Two hex digits for each byte, so the field receives 2 MiB of text.
    hexField()->setText(QString::fromLatin1(bytes.toHex()));
    showList();
    view()->selectAll();
    ticks.start(5);
    // Starts the measure afresh, leaving out the cost of filling the field and selecting 1000
    // rows.
    lastTick = threadMsecs();
    // Lets the 5 ms timer tick a few times before the send, so that the gap that follows starts
    // from a recent tick.
    QTest::qWait(20);
    action(QStringLiteral("发送到所选"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(complete.load(), peers, 60000);
    // Work done since the last tick is counted too; the wait may have ended before the timer fired
    // again.
    longestGap = std::max(longestGap, threadMsecs() - lastTick);
    ticks.stop();

    QVERIFY(!wrong);
    // Processor time of the window's thread, not time on the wall.
    QVERIFY2(longestGap < kLongestStallMs,
             qPrintable(QStringLiteral("the loop was held up for %1 ms").arg(longestGap)));
    // Socket errors are written to this log, as resetLeavesTheList shows, so it must still be
    // empty after the sends.
    QCOMPARE(log("MemoASCII"), QString());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_Connections::badHexSendsNothing()
{
    const quint16 port = startListening();
    const Clients clients = connectClients(port, 2);
    QCOMPARE(clients.size(), size_t(2));
    showList();
    selectRows({0, 1});
    // Begins with a valid pair, so a send that stopped at the bad digit would still let an "A"
    // through. The whole input has to be refused.
    hexField()->setText(QStringLiteral("41G2"));
    key(Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE(m_catcher->boxes.size(), 1);
    QCOMPARE(m_catcher->boxes[0].caption, QStringLiteral("KestrovaGPRS测试"));
    QCOMPARE(m_catcher->boxes[0].icon, QMessageBox::Critical);

    hexField()->setText(QStringLiteral("5A"));
    click("BtnServerSend");
    for (const auto &client : clients) {
        // One byte, the Z of the second send: anything sent for the bad input would have arrived
        // ahead of it.
        QTRY_COMPARE(client->received.size(), 1);
        QCOMPARE(client->received, QByteArray("Z"));
    }
}

// The send button goes off and panel 0 goes empty just when the last connection is gone. While one
// remains, the panel still names a peer, even after the newest one was cut off.
void tst_Connections::disconnectSelected_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<bool>("sendStaysEnabled");
    QTest::addColumn<QString>("panel");

    const QString named = QStringLiteral("Connected 127.0.0.1");
    QTest::newRow("oldest") << QList<int>{0} << true << named;
    QTest::newRow("newest, named in panel 0") << QList<int>{2} << true << named;
    QTest::newRow("two of three") << QList<int>{0, 2} << true << named;
    QTest::newRow("all") << QList<int>{0, 1, 2} << false << QString();
}

void tst_Connections::disconnectSelected()
{
    QFETCH(QList<int>, selected);
    QFETCH(bool, sendStaysEnabled);
    QFETCH(QString, panel);

    const quint16 port = startListening();
    const Clients clients = connectClients(port, 3);
    QCOMPARE(clients.size(), size_t(3));
    int disconnects = 0;
    connect(server(), &TServerSocket::ClientDisconnect, this, [&] { ++disconnects; });
    showList();
    selectRows(selected);
    key(Qt::Key_Delete);

    // The disconnect events have run inside the action.
    QCOMPARE(disconnects, int(selected.size()));
    QCOMPARE(button("BtnServerSend")->isEnabled(), sendStaysEnabled);
    QCOMPARE(panel0(), panel);
    // The row count and the title are waited for, unlike the events, the button and the panel,
    // which must be right as soon as the key has been handled.
    QTRY_COMPARE(view()->model()->rowCount(), 3 - int(selected.size()));
    QTRY_COMPARE(tabTitle(), QStringLiteral("连接 (%1)").arg(3 - selected.size()));

    // The others are still up.
    hexField()->setText(QStringLiteral("5A"));
    click("BtnServerSend");
    for (int k = 0; k < 3; ++k) {
        if (selected.contains(k)) {
            QTRY_VERIFY(clients[k]->closed);
            // Disconnected before the send, so not even the Z may have reached it.
            QCOMPARE(clients[k]->received, QByteArray());
        } else {
            QTRY_COMPARE(clients[k]->received, QByteArray("Z"));
            QVERIFY(!clients[k]->closed);
        }
    }
    // The button still offers to close: cutting off connections, even all three, does not stop the
    // listening.
    QCOMPARE(button("BtnListen")->text(), QStringLiteral("关闭"));
    QCOMPARE(log("MemoASCII"), QString());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// A disconnect must let the bytes already queued go out before the connection closes, and must
// leave the other connection alone.
void tst_Connections::disconnectDeliversQueuedBytes()
{
    const quint16 port = startListening();
    const Clients clients = connectClients(port, 2);
    QCOMPARE(clients.size(), size_t(2));
    showList();
    selectRows({0});
    // More than the system takes at once from a peer that is not reading yet.
    const QString hex = QStringLiteral("4142").repeated(1024);
    hexField()->setText(hex);
    // Two digits make a byte: 4096 digits are 2048 bytes, and 8192 sends of them come to 16 MiB.
    const qsizetype perSend = hex.size() / 2;
    for (int i = 0; i < 8192; ++i)
        action(QStringLiteral("发送到所选"))->trigger();
    // Checks the condition the test rests on. With nothing queued, the disconnect below would have
    // nothing to deliver and would pass without proving anything.
    QVERIFY(server()->Connections(0)->BytesQueued() > 0);
    key(Qt::Key_Delete);
    // The loop turns again from here, and the client reads what was held back until it sees the
    // close.
    QTRY_VERIFY_WITH_TIMEOUT(clients[0]->closed, 20000);
    QCOMPARE(clients[0]->received.size(), perSend * 8192);
    QVERIFY(!clients[1]->closed);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// A step of 0 stands for no scattering: the oldest 150 leave as one run of rows. With 2, every
// other row leaves, so the removal cannot be done as one range.
void tst_Connections::manyLeaveAtOnce_data()
{
    QTest::addColumn<int>("step"); // every step-th connection from the oldest is kept

    QTest::newRow("a block") << 0;
    QTest::newRow("scattered") << 2;
}

void tst_Connections::manyLeaveAtOnce()
{
    QFETCH(int, step);

    constexpr int count = 200;
    const quint16 port = startListening();
    const Clients clients = connectClients(port, count);
    QCOMPARE(clients.size(), size_t(count));
    QList<int> leaving;
    QStringList staying;
    for (int k = 0; k < count; ++k) {
        // Step 0 is singled out before the remainder is taken, as dividing by it is undefined. It
        // keeps rows 150 to 199, numbers 151 to 200; step 2 keeps rows 0, 2, 4 and so on, numbers
        // 1, 3, 5.
        const bool stays = step == 0 ? k >= 150 : k % step == 0;
        if (stays)
            staying.append(QString::number(k + 1));
        else
            leaving.append(k);
    }
    showList();
    selectRows(leaving);
    key(Qt::Key_Delete);

    QTRY_COMPARE(view()->model()->rowCount(), int(staying.size()));
    // Numbers and order are compared, not just the count, so removing the right amount of wrong
    // rows is caught.
    QStringList numbers;
    for (int row = 0; row < view()->model()->rowCount(); ++row)
        numbers.append(cell(row, ConnectionsModel::NumberColumn));
    QCOMPARE(numbers, staying);
    QTRY_COMPARE(tabTitle(), QStringLiteral("连接 (%1)").arg(staying.size()));
    QVERIFY(button("BtnServerSend")->isEnabled());

    hexField()->setText(QStringLiteral("5A"));
    click("BtnServerSend");
    for (int k = 0; k < count; ++k) {
        if (leaving.contains(k))
            QTRY_VERIFY(clients[k]->closed);
        else
            QTRY_COMPARE(clients[k]->received, QByteArray("Z"));
    }
}

// A connection broken off by its peer leaves the list like one that closes, but is also logged:
// one entry of two lines, the first of which has the form of errorEntryHead. The other connection
// keeps its number and the send button stays on.
void tst_Connections::resetLeavesTheList()
{
    const quint16 port = startListening();
    const Clients clients = connectClients(port, 2);
    QCOMPARE(clients.size(), size_t(2));
    clients[0]->reset();
    QTRY_COMPARE(view()->model()->rowCount(), 1);
    const QStringList lines = log("MemoASCII").split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(errorEntryHead.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QCOMPARE(cell(0, ConnectionsModel::NumberColumn), QStringLiteral("2"));
    QVERIFY(button("BtnServerSend")->isEnabled());
}

void tst_Connections::stopEmptiesClearKeeps()
{
    quint16 port = startListening();
    Clients clients = connectClients(port, 2);
    QCOMPARE(clients.size(), size_t(2));
    clients[1]->write("hello");
    QTRY_COMPARE(cell(1, ConnectionsModel::ReceivedColumn), QStringLiteral("5"));

    // Clear describes the log, not the connections.
    click("BtnClearServerLog");
    // The page's total starts again from 0 while the row keeps its 5 bytes, so after a clear the
    // column no longer adds up to the total.
    QCOMPARE(countField()->text(), QStringLiteral("0"));
    QCOMPARE(view()->model()->rowCount(), 2);
    QCOMPARE(cell(1, ConnectionsModel::ReceivedColumn), QStringLiteral("5"));

    // Pressed while listening, the button stops the server. The rows must be gone when the click
    // returns; the tab's title may follow later.
    click("BtnListen");
    QCOMPARE(view()->model()->rowCount(), 0);
    QTRY_COMPARE(tabTitle(), QStringLiteral("连接 (0)"));

    // Numbers start from 1 again with the next start.
    port = startListening();
    // Replaces the clients of the first run, which are destroyed here.
    clients = connectClients(port, 1);
    QCOMPARE(clients.size(), size_t(1));
    QCOMPARE(cell(0, ConnectionsModel::NumberColumn), QStringLiteral("1"));
    QCOMPARE(cell(0, ConnectionsModel::ReceivedColumn), QStringLiteral("0"));
}

void tst_Connections::copiesRows()
{
    const quint16 port = startListening();
    const Clients clients = connectClients(port, 3);
    QCOMPARE(clients.size(), size_t(3));
    clients[2]->write("abcd");
    QTRY_COMPARE(cell(2, ConnectionsModel::ReceivedColumn), QStringLiteral("4"));
    showList();
    selectRows({0, 2});
    key(Qt::Key_C, Qt::ControlModifier);

    QStringList expected;
    for (const int row : {0, 2}) {
        QStringList fields;
        // Goes over every column of the model, so the copy must include those the view hides, such
        // as the TLS columns.
        for (int column = 0; column < ConnectionsModel::ColumnCount; ++column)
            fields.append(cell(row, column));
        // Tabs between the fields and a line end after each row, the last one included.
        expected.append(fields.join(QLatin1Char('\t')) + QLatin1Char('\n'));
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), expected.join(QString()));
    // The expected text was read from the same list, so these two checks hold it against fixed
    // values: number 3, then 4 bytes received, 0 sent and 0 queued in neighbouring columns.
    QVERIFY(expected[1].startsWith(QStringLiteral("3\t127.0.0.1\t")));
    QVERIFY(expected[1].contains(QStringLiteral("\t4\t0\t0\t")));
}

void tst_Connections::filtersLogs()
{
    const quint16 port = startListening();
    const Clients clients = connectClients(port, 2);
    QCOMPARE(clients.size(), size_t(2));
    clients[0]->write("alpha");
    // Waited for before the second client writes, so that the order of the two in the log is
    // certain.
    QTRY_COMPARE(countField()->text(), QStringLiteral("5"));
    clients[1]->write("bravo");
    QTRY_COMPARE(countField()->text(), QStringLiteral("10"));
    // Lines joined: a chunk may arrive in pieces.
    const auto shown = [this](const char *name) { return log(name).remove(QLatin1Char('\n')); };
    QCOMPARE(shown("MemoASCII"), QStringLiteral("alphabravo"));

    // Remembered before filtering, to see at the end that the mark gives its room back.
    const int rowsTop = control<QAbstractScrollArea>("MemoASCII")->viewport()->geometry().top();
    showList();
    selectRows({0});
    QAction *filter = action(QStringLiteral("只看所选"));
    QAction *showAll = action(QStringLiteral("显示全部"));
    QVERIFY(filter->isEnabled());
    QVERIFY(showAll->isEnabled());
    filter->trigger();
    // The filter reaches back to what was logged before it was set: "bravo" is gone from view.
    QCOMPARE(shown("MemoASCII"), QStringLiteral("alpha"));
    QCOMPARE(shown("MemoHEX"), QStringLiteral("616C706861"));
    QVERIFY(tabTitle().endsWith(QStringLiteral(" ·筛选")));
    // The logs say so above their lines, hiding none of them.
    for (const char *name : {"MemoASCII", "MemoHEX"}) {
        auto *logView = control<QAbstractScrollArea>(name);
        const auto *mark = logView->findChild<QLabel *>(QStringLiteral("FilterMark"));
        QVERIFY(mark);
        QVERIFY(mark->isVisibleTo(logView));
        QCOMPARE(mark->text(), QStringLiteral("筛选：只看所选"));
        // The mark has to lie above the viewport and not over it, or it would cover the first
        // line.
        QVERIFY(!mark->geometry().intersects(logView->viewport()->geometry()));
        QVERIFY(mark->geometry().bottom() < logView->viewport()->geometry().top());
    }

    // The filtered-out client's chunk is counted, and then not shown; the
    // chosen client's is.
    clients[1]->write("charlie");
    // 10 bytes and the 7 of "charlie": the total counts traffic that the filter hides. "delta"
    // then makes it 22.
    QTRY_COMPARE(countField()->text(), QStringLiteral("17"));
    clients[0]->write("delta");
    QTRY_COMPARE(countField()->text(), QStringLiteral("22"));
    QCOMPARE(shown("MemoASCII"), QStringLiteral("alphadelta"));
    QCOMPARE(shown("MemoHEX"), QStringLiteral("616C70686164656C7461"));

    showAll->trigger();
    // Filtering hid the other client's bytes without losing them, including "charlie", which
    // arrived while the filter was on, and they return in their place.
    QCOMPARE(shown("MemoASCII"), QStringLiteral("alphabravocharliedelta"));
    QCOMPARE(shown("MemoHEX"), QString::fromLatin1(QByteArray("alphabravocharliedelta").toHex().toUpper()));
    QTRY_COMPARE(tabTitle(), QStringLiteral("连接 (2)"));
    for (const char *name : {"MemoASCII", "MemoHEX"}) {
        auto *logView = control<QAbstractScrollArea>(name);
        QVERIFY(!logView->findChild<QLabel *>(QStringLiteral("FilterMark"))->isVisibleTo(logView));
        QCOMPARE(logView->viewport()->geometry().top(), rowsTop);
    }
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// At the window's normal size every column shown is in sight (the rates
// are shown when asked for), each as wide as what it shows, and the last
// one takes what room is left.
void tst_Connections::columnsFit()
{
    const quint16 port = startListening();
    const Clients clients = connectClients(port, 2);
    QCOMPARE(clients.size(), size_t(2));
    // Makes the received cell six digits wide, so that the column has to fit more than a lone 0.
    clients[0]->write(QByteArray(123456, 'x'));
    QTRY_COMPARE(countField()->text(), QStringLiteral("123456"));
    showList();
    QTRY_COMPARE(cell(0, ConnectionsModel::ReceivedColumn), QStringLiteral("123456"));

    QTableView *table = view();
    const QHeaderView *header = table->horizontalHeader();
    // A maximum of 0 means there is nothing to scroll to sideways. Waited for, because the widths
    // are fitted after a delay.
    QTRY_COMPARE(table->horizontalScrollBar()->maximum(), 0);
    // Plain TCP: the TLS columns are not shown.
    QVERIFY(header->isSectionHidden(ConnectionsModel::TlsVersionColumn));
    QVERIFY(header->isSectionHidden(ConnectionsModel::TlsCipherColumn));
    // Walks back over the hidden columns at the end, the two rates and the two for TLS, to the
    // last one in sight.
    int last = ConnectionsModel::ColumnCount - 1;
    while (table->isColumnHidden(last))
        --last;
    QCOMPARE(last, int(ConnectionsModel::QueuedColumn));
    for (int column = 0; column <= last; ++column) {
        const QString title = table->model()->headerData(column, Qt::Horizontal).toString();
        // The size hint is the room the title needs; the cells are measured separately below.
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column), qPrintable(title));
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const int textWidth = table->fontMetrics().horizontalAdvance(cell(row, column));
            QVERIFY2(header->sectionSize(column) > textWidth, qPrintable(title));
        }
    }
    // Left edge plus width must meet the viewport's edge exactly: less would leave a gap, more
    // would run out of sight.
    QCOMPARE(header->sectionViewportPosition(last) + header->sectionSize(last), table->viewport()->width());
}

void tst_Connections::countersRefreshOnATimer()
{
    const quint16 port = startListening();
    const Clients clients = connectClients(port, 1);
    QCOMPARE(clients.size(), size_t(1));
    const QAbstractItemModel *model = view()->model();
    // Counts the signals that reach the view, whatever the number of cells each one names.
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    QElapsedTimer elapsed;
    elapsed.start();
    // Many small chunks: a refresh each would be thousands of signals.
    int chunks = 0;
    qint64 total = 0;
    while (chunks < 2000) {
        clients[0]->write("x");
        ++chunks;
        ++total;
        // Lets the server catch up after every 50 writes. Without the wait the bytes could be read
        // in a few large pieces, and there would be few chances for a refresh too many.
        if (chunks % 50 == 0)
            QTRY_COMPARE(countField()->text(), QString::number(total));
    }
    QTRY_COMPARE(cell(0, ConnectionsModel::ReceivedColumn), QString::number(total));
    // One signal for each refresh period that passed, and two to spare because the division rounds
    // down and the test does not start on a tick. Were the period 250 ms, 1000 ms would allow 6.
    const qint64 ticks = elapsed.elapsed() / ConnectionsModel::RefreshMs + 2;
    QVERIFY2(changes.size() <= ticks, qPrintable(QStringLiteral("%1 > %2").arg(changes.size()).arg(ticks)));
}

// Each connection's receive and send rates, bytes a second over about the
// last second, in the two columns at the list's end: hidden until the
// titles' menu shows them, and back to 0 once the bytes stop.
void tst_Connections::ratesOfEachConnection()
{
    const quint16 port = startListening();
    const Clients clients = connectClients(port, 2);
    QCOMPARE(clients.size(), size_t(2));
    // Makes the server send back what it receives, which is what gives the second client a send
    // rate.
    control<QCheckBox>("CbReply")->setChecked(true);
    showList();
    QTableView *table = view();
    // The titles' menu entry is looked up by object name, as a child of the header.
    auto *showRates = table->horizontalHeader()->findChild<QAction *>(QStringLiteral("ShowRatesAction"));
    QVERIFY(showRates && !showRates->isChecked());
    QVERIFY(table->isColumnHidden(ConnectionsModel::ReceivedRateColumn));
    QVERIFY(table->isColumnHidden(ConnectionsModel::SentRateColumn));
    QVERIFY(!table->isColumnHidden(ConnectionsModel::QueuedColumn));
    showRates->trigger();
    QVERIFY(!table->isColumnHidden(ConnectionsModel::ReceivedRateColumn));
    QVERIFY(!table->isColumnHidden(ConnectionsModel::SentRateColumn));

    // 10 000 bytes every 100 ms from the second client, echoed back: about
    // 100 000 bytes a second each way; the first client sends nothing.
    const QByteArray block(10000, 'r');
    QElapsedTimer sending;
    sending.start();
    qint64 seen = 0;
    // Three seconds, well over the second or so that a rate covers, so the figure has time to
    // settle.
    while (sending.elapsed() < 3000) {
        clients[1]->write(block);
        QTest::qWait(100);
        // Keeps the highest figure shown, since the first readings cover a period that is not yet
        // full.
        seen = std::max(seen, cell(1, ConnectionsModel::ReceivedRateColumn).toLongLong());
    }
    // From half to twice the nominal 100 000, which leaves room for waits that run long on a busy
    // machine.
    QVERIFY2(seen >= 50000 && seen <= 200000, qPrintable(QString::number(seen)));
    QVERIFY(cell(1, ConnectionsModel::SentRateColumn).toLongLong() > 0);
    QCOMPARE(cell(0, ConnectionsModel::ReceivedRateColumn), QStringLiteral("0"));
    QCOMPARE(cell(0, ConnectionsModel::SentRateColumn), QStringLiteral("0"));
    // The rate falls to 0 when the last bytes have passed out of the period it covers, so this
    // needs time after the final block.
    QTRY_COMPARE_WITH_TIMEOUT(cell(1, ConnectionsModel::ReceivedRateColumn), QStringLiteral("0"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(1, ConnectionsModel::SentRateColumn), QStringLiteral("0"), 5000);
}

// A refresh names the rows whose counters changed, and nothing at all while
// nothing changed, however many rows the list holds.
void tst_Connections::refreshNamesChangedRowsOnly()
{
    constexpr int count = 2000;
    const quint16 port = startListening();
    const Clients clients = connectClients(port, count);
    QCOMPARE(clients.size(), size_t(count));
    // Rows here are those of the list's own model, so they do not depend on how the view sorts.
    const QAbstractItemModel *model = listModel();
    QCOMPARE(model->rowCount(), count);
    showList();
    QTRY_VERIFY(view()->isVisible());
    // The counters' changes; the rates have theirs.
    ChangedRows changed(model, ConnectionsModel::ReceivedColumn);
    // Row 1000, in the middle, so that a refresh naming everything from the top down to the
    // changed row would be noticed.
    const int busy = count / 2;
    for (int round = 1; round <= 3; ++round) {
        clients[busy]->write("x");
        QTRY_COMPARE(model->index(busy, ConnectionsModel::ReceivedColumn).data().toString(), QString::number(round));
        // One more row named each round. A refresh that named the whole list would add 2000 at
        // once.
        QTRY_COMPARE(changed.rows, qint64(round));
    }

    // Refreshes come on a timer, not from the sockets: a few of them go by.
    changed.rows = 0;
    QTest::qWait(3 * ConnectionsModel::RefreshMs);
    QCOMPARE(changed.rows, 0);
    // After the quiet spell a change must still be reported, and again for one row.
    clients[0]->write("y");
    QTRY_COMPARE(model->index(0, ConnectionsModel::ReceivedColumn).data().toString(), QStringLiteral("1"));
    QTRY_COMPARE(changed.rows, qint64(1));
}

void tst_Connections::sizingAsksOnlyRowsInSight_data()
{
    QTest::addColumn<bool>("shown");

    QTest::newRow("list hidden") << false;
    QTest::newRow("list shown") << true;
}

// What fitting the columns asks of the model depends on the rows in sight,
// not on how many rows there are: a hidden list asks nothing.
void tst_Connections::sizingAsksOnlyRowsInSight()
{
    QFETCH(bool, shown);

    constexpr int count = 2000;
    const quint16 port = startListening();
    const Clients clients = connectClients(port, count);
    QCOMPARE(clients.size(), size_t(count));
    const QAbstractItemModel *model = listModel();
    // Sits between the view and its sort proxy and counts what passes. The view owns it as its
    // parent.
    auto *asked = new AskedValues(view());
    asked->setSourceModel(view()->model());
    view()->setModel(asked);
    if (shown)
        showList();
    // In the hidden case too, this makes sure the page is in the state the row of the table names.
    QTRY_COMPARE(view()->isVisible(), shown);
    // Whatever showing it asked is done.
    QTest::qWait(FittedColumnsHeader::FitDelayMs + ConnectionsModel::RefreshMs);

    for (int round = 1; round <= 3; ++round) {
        asked->asked = 0;
        clients[round]->write("x");
        // Read from the list's own model, below the counting one, so that the polling of this
        // check is not counted.
        QTRY_COMPARE(model->index(round, ConnectionsModel::ReceivedColumn).data().toString(), QStringLiteral("1"));
        // The fit that follows the refresh, and its painting.
        QTest::qWait(2 * FittedColumnsHeader::FitDelayMs);
        // The 2 allows for rows cut off at the top and the bottom: 300 pixels with rows of 30 give
        // 12.
        const qint64 inSight = view()->viewport()->height() / view()->rowHeight(0) + 2;
        // Up to 16 values for each cell in sight: 12 rows of 11 columns allow 2112, whereas asking
        // once for each cell of 2000 rows would take 22000. A hidden list is allowed none.
        const qint64 bound = shown ? inSight * ConnectionsModel::ColumnCount * 16 : 0;
        QVERIFY2(asked->asked <= bound,
                 qPrintable(QStringLiteral("%1 values asked, %2 rows in sight, %3 rows")
                                .arg(asked->asked)
                                .arg(inSight)
                                .arg(count)));
    }
}

// Supplies main(), which runs initTestCase once and init and cleanup around each test run. The moc
// output is included after it because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_MAIN(tst_Connections)
#include "tst_connections.moc"
