/*
 * Checks that the UDP page keeps datagrams whole, echoes and auto-replies within its rates,
 * resolves names in order, collapses repeated errors and lists its sources. init() opens a fresh
 * window for each test, and cleanup() closes it. A test usually calls bind() first, then lets a
 * UdpPeer send to the returned port, or calls sendTo() to send from the page. Results are read
 * back from the capture, the logs, the counters and the sources list. Network effects arrive
 * through the event loop, so most expectations wait with QTRY macros, and socketLoopPassed()
 * precedes checks that nothing more has come.
 */
#include "Application.h"
#include "Capture.h"
#include "CapturedTraffic.h"
#include "ChangedRows.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "HeldResolver.h"
#include "LogView.h"
#include "LoopbackAddress.h"
#include "MessageBoxCatcher.h"
#include "RulesModel.h"
#include "SendToolsPanel.h"
#include "SendToolsStore.h"
#include "SocketLoopSentinel.h"
#include "UdpPage.h"
#include "UdpPeer.h"
#include "UdpSocket.h"
#include "UdpSourcesModel.h"
#include "UnusedPort.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <netdb.h>
#include <vector>

namespace {

// One button, BtnUdpBind, carries both captions: this one while the socket is closed, closeCaption
// while it is bound. Tests read the caption to learn what the next click will do.
const QString bindCaption = QStringLiteral("绑定");
const QString closeCaption = QStringLiteral("关闭");
const QString portMessage = QStringLiteral("请输入有效的端口号！");
// Group 2 is the numeric error code that errorEntries() compares with errno values. The anchors
// keep out the bracketed summary lines for repeated or uncounted errors, so those are looked for
// with linesWith() instead.
const QRegularExpression errorEntryHead(QStringLiteral("^Socket Error Info:Time=(.+);Code=(\\d+)$"));

// Pseudo-random bytes, zero included, so that a lost or moved piece shows.
QByteArray datagramBytes(qsizetype size, quint32 seed = 1)
{
    // Left uninitialised because the loop writes all the bytes. A size of 0 skips the loop and
    // gives an empty array, which the tests use for the empty datagram.
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed sets the starting state, so two datagrams of the same size, such as those with
    // seeds 1 and 2 in boundariesKept(), carry different sequences and a swap of long ones is
    // noticed.
    quint32 x = 0x9E3779B9u * seed;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator modulo 2^32 repeat after short
        // periods.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

} // namespace

// The UDP page, driven through its controls as a person would, against
// real UDP peers on loopback.
class tst_UdpPage final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    // Qt Test finds the private slots by name: initTestCase() runs once, init() and cleanup() run
    // around each data row, and a slot ending in _data fills the table for the test it is named
    // after. The remaining slots run as tests in the order declared here.
    void initTestCase();
    void init();
    void cleanup();
    void boundariesKept_data();
    void boundariesKept();
    void echoExact_data();
    void echoExact();
    void sendToTypedDestination_data();
    void sendToTypedDestination();
    void sendToSelectedSources();
    void oversizeSendsNothing_data();
    void oversizeSendsNothing();
    void portUnreachableIsAnEntry_data();
    void portUnreachableIsAnEntry();
    void echoNeverAnswersItself_data();
    void echoNeverAnswersItself();
    void echoingPeersStopAtTheRate();
    void floodKeepsToPageRate();
    void sendsToNameInOrder();
    void lookupsBounded();
    void repeatedErrorsCollapse();
    void manyDifferentErrorsCounted();
    void dropCountGrowsWhileHeldBack();
    void sourcesListed();
    void clearRestartsSourceCounts();
    void refreshNamesHeardRowsOnly();
    void bindRules_data();
    void bindRules();
    void portInUse();

private:
    QLineEdit *edit(const char *name) const { return control<QLineEdit>(name); }
    QPushButton *button(const char *name) const { return control<QPushButton>(name); }
    // Reads the text through the property system, so the widget's class need not be known. A
    // widget without a plainText property would give an empty string, which looks the same as an
    // empty log.
    QString log(const char *name) const { return control<QWidget>(name)->property("plainText").toString(); }
    TUdpSocket *socket() const { return control<TUdpSocket>("UdpSocket"); }
    Capture *capture() const { return control<Capture>("UdpCapture"); }
    QTableView *sourcesView() const { return control<QTableView>("UdpSourcesView"); }
    // The tab is located by its page widget, not by a fixed index, so reordering the tabs does not
    // break the tests.
    QString sourcesTitle() const
    {
        auto *pages = control<QTabWidget>("PageControlUdp");
        return pages->tabText(pages->indexOf(control<QWidget>("TabSheetUdpSources")));
    }
    // A disabled button ignores the click, and nothing here reports that. BtnUdpSend is disabled
    // until the page is bound, so bind() has to come before sendTo().
    void click(const char *name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    QAction *sourcesAction(const QString &text) const;
    void skipWithoutIPv6(const QByteArray &address) const;
    // The entries of the text log: each head's code with the line after it.
    QList<std::pair<int, QString>> errorEntries() const;
    // The lines of the text log that contain text.
    qsizetype linesWith(const QString &text) const { return log("MemoUdpASCII").split(u'\n').filter(text).size(); }
    qint64 recordsOf(Capture::Kind kind) const;
    // Valid only while the window is open, that is between init() and cleanup().
    UdpPage *page() const { return window()->findChild<UdpPage *>(); }

    // Binds on a port the system picks; the port shown, or 0.
    quint16 bind();
    // Types the destination and the hex text, and clicks "发送".
    void sendTo(const QString &address, quint16 port, const QByteArray &bytes);

    // Collects the message boxes shown during one test. Tests compare its list of boxes to prove
    // that an error was, or was not, reported that way.
    std::unique_ptr<MessageBoxCatcher> m_catcher;
};

void tst_UdpPage::initTestCase()
{
    SetUpApplication();
    // Logs are captured under a cache folder of the tests' own.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_UdpPage::init()
{
    // Created before the window, so that a box shown while the window opens is caught as well.
    m_catcher = std::make_unique<MessageBoxCatcher>();
    QVERIFY(openWindow());
    control<QTabWidget>("PageControl1")->setCurrentWidget(control<QWidget>("TabSheetUdp"));
}

void tst_UdpPage::cleanup()
{
    // The window goes first and the catcher after it, so a box shown during closing still has a
    // catcher. The rules file is removed last, after the window is gone, so that rules saved by
    // one test do not stay on disk for the next.
    closeWindow();
    m_catcher.reset();
    QFile::remove(SendToolsStore::rulesPath());
}

// Counts what the capture holds at this moment. A caller that expects datagrams still on their way
// has to wait first, as the tests do with socketLoopPassed().
qint64 tst_UdpPage::recordsOf(Capture::Kind kind) const
{
    qint64 count = 0;
    for (qint64 i = 0; i < capture()->recordCount(); ++i)
        count += capture()->record(i).kind == kind ? 1 : 0;
    return count;
}

QAction *tst_UdpPage::sourcesAction(const QString &text) const
{
    const QList<QAction *> actions = sourcesView()->actions();
    const auto found =
        std::find_if(actions.begin(), actions.end(), [&](const QAction *action) { return action->text() == text; });
    // A misspelt action text ends the whole test program here; going on would dereference the end
    // iterator.
    if (found == actions.end())
        qFatal("no action %s", qPrintable(text));
    return *found;
}

void tst_UdpPage::skipWithoutIPv6(const QByteArray &address) const
{
    if (address.contains(':') && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback address here: ::1 cannot be bound");
}

QList<std::pair<int, QString>> tst_UdpPage::errorEntries() const
{
    QList<std::pair<int, QString>> entries;
    const QStringList lines = log("MemoUdpASCII").split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch head = errorEntryHead.match(lines[i]);
        // An entry takes two lines, the head and the detail below it. value() returns an empty
        // string when the head is the last line, where operator[] would read past the end of the
        // list.
        if (head.hasMatch())
            entries.append({head.captured(2).toInt(), lines.value(i + 1)});
    }
    return entries;
}

// Works from the closed state only: the button is a toggle, so a call while the page is bound
// closes it and returns 0. Callers therefore treat 0 as failure, and sourcesListed() clicks the
// button to close before it calls this again.
quint16 tst_UdpPage::bind()
{
    edit("EdtUdpPort")->setText(QStringLiteral("0"));
    click("BtnUdpBind");
    if (!socket()->Active() || button("BtnUdpBind")->text() != closeCaption)
        return 0;
    // The port shown must be the one the socket really has. toUShort() gives 0 for text that is
    // not a port, which also ends up as failure.
    const quint16 shown = edit("EdtUdpPort")->text().toUShort();
    return shown == socket()->LocalPort() ? shown : 0;
}

// Goes through the same fields and button as a user. The payload is typed as hex, so binary bytes
// survive, and an empty array leaves the field empty, which sends an empty datagram.
void tst_UdpPage::sendTo(const QString &address, quint16 port, const QByteArray &bytes)
{
    edit("EdtUdpRemoteAddress")->setText(address);
    edit("EdtUdpRemotePort")->setText(QString::number(port));
    control<EntryField>("EdtUdpHEX")->setText(QString::fromLatin1(bytes.toHex()));
    click("BtnUdpSend");
}

void tst_UdpPage::boundariesKept_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("size");
    for (const char *address : {"127.0.0.1", "::1"}) {
        // 65507 is the largest UDP payload over IPv4: 65535 bytes less 20 for the IP header and 8
        // for the UDP header. 0 checks that an empty datagram still counts as one.
        for (const int size : {0, 1, 1400, 65507})
            QTest::addRow("%s, %d bytes", address, size) << QByteArray(address) << size;
    }
}

void tst_UdpPage::boundariesKept()
{
    QFETCH(QByteArray, address);
    QFETCH(int, size);
    skipWithoutIPv6(address);

    const quint16 port = bind();
    QVERIFY(port != 0);
    UdpPeer peer(address);
    const QByteArray first = datagramBytes(size);
    const QByteArray second = datagramBytes(size, 2);
    // Both are sent before the page's records are looked at, so two datagrams can be waiting at
    // once; reading them as a stream would join them.
    QVERIFY(peer.sendTo(port, first));
    QVERIFY(peer.sendTo(port, second));
    QTRY_COMPARE(capture()->recordCount(), qint64(2));
    // QTRY_COMPARE stops as soon as the count reaches 2. Letting the socket loop pass and
    // comparing again shows that no further record, such as the rest of a split datagram, follows.
    QVERIFY(socketLoopPassed());
    QCOMPARE(capture()->recordCount(), qint64(2));

    // One chunk each, as it came, from its sender.
    for (int i = 0; i < 2; ++i) {
        const Capture::Record record = capture()->record(i);
        QCOMPARE(record.kind, Capture::Kind::Received);
        QCOMPARE(record.size, qint64(size));
        QCOMPARE(capture()->sourceText(record.source), peer.text());
        QVERIFY(capture()->bytes(record.offset, record.size).toByteArray() == (i == 0 ? first : second));
    }
    // The count is in bytes over both datagrams, for example 131014 for two of 65507, and 0 for
    // two empty ones although two records exist.
    QCOMPARE(control<EntryField>("EdtUdpReceiveCount")->text(), QString::number(2 * size));
    QCOMPARE(edit("EdtUdpDropCount")->text(), QStringLiteral("0"));
    // One line for each datagram. With size 0 that is a single line break with nothing on either
    // side, which still splits into two.
    if (size <= 1400)
        QCOMPARE(log("MemoUdpHEX").split(u'\n').size(), 2);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_UdpPage::echoExact_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1");
    QTest::newRow("IPv6") << QByteArray("::1");
}

void tst_UdpPage::echoExact()
{
    QFETCH(QByteArray, address);
    skipWithoutIPv6(address);

    control<QCheckBox>("CbUdpReply")->setChecked(true);
    const quint16 port = bind();
    QVERIFY(port != 0);
    UdpPeer peer(address);
    const QList<QByteArray> sent{datagramBytes(1400), QByteArray(), datagramBytes(65507, 3)};
    // The echo is awaited before the next datagram goes out. This fixes the order of the records
    // as received, sent, received, sent, which the loop further down relies on.
    for (const QByteArray &bytes : sent) {
        QVERIFY(peer.sendTo(port, bytes));
        QByteArray back;
        QVERIFY(peer.receive(back));
        QVERIFY(back == bytes);
    }
    // Logged as sent to its sender, datagram by datagram.
    QTRY_COMPARE(capture()->recordCount(), qint64(6));
    // Even records are what came in and odd ones the echoes, and i / 2 finds the datagram: records
    // 2 and 3 both belong to sent[1], the empty one.
    for (int i = 0; i < 6; ++i) {
        const Capture::Record record = capture()->record(i);
        QCOMPARE(record.kind, i % 2 == 0 ? Capture::Kind::Received : Capture::Kind::Sent);
        QCOMPARE(capture()->sourceText(record.source), peer.text());
        QCOMPARE(record.size, sent[i / 2].size());
    }
    QCOMPARE(errorEntries().size(), 0);
}

void tst_UdpPage::sendToTypedDestination_data()
{
    QTest::addColumn<QByteArray>("peerAddress");
    QTest::addColumn<QString>("typed");
    QTest::newRow("dotted IPv4") << QByteArray("127.0.0.1") << "127.0.0.1";
    QTest::newRow("IPv4, short form") << QByteArray("127.0.0.1") << "127.1";
    QTest::newRow("IPv6") << QByteArray("::1") << "::1";
    QTest::newRow("IPv6 in brackets") << QByteArray("::1") << "[::1]";
    QTest::newRow("IPv4-mapped") << QByteArray("127.0.0.1") << "::ffff:127.0.0.1";
    // Looked up without holding up the window; localhost is ::1 first.
    QTest::newRow("host name") << QByteArray("::1") << "localhost";
}

void tst_UdpPage::sendToTypedDestination()
{
    QFETCH(QByteArray, peerAddress);
    QFETCH(QString, typed);
    skipWithoutIPv6(peerAddress);

    // Sending needs a bound socket, so the button is checked on both sides of bind().
    QVERIFY(!button("BtnUdpSend")->isEnabled());
    QVERIFY(bind() != 0);
    QVERIFY(button("BtnUdpSend")->isEnabled());
    UdpPeer peer(peerAddress);
    const QByteArray bytes = datagramBytes(1400);
    sendTo(typed, peer.port(), bytes);
    QByteArray got;
    QVERIFY(peer.receive(got));
    QVERIFY(got == bytes);
    // The record is looked up under the peer's own address text, so the other spellings, such as
    // "127.1" or the mapped form, must be logged as the address they stand for.
    QTRY_COMPARE(capturedBytes(*capture(), Capture::Kind::Sent, peer.text()), bytes);
    // An empty hex field sends an empty datagram: it crosses the link too.
    sendTo(typed, peer.port(), QByteArray());
    // got still holds the 1400 bytes from before, so the comparison below also shows that a new,
    // empty datagram replaced them.
    QVERIFY(peer.receive(got));
    QCOMPARE(got, QByteArray());
    QCOMPARE(errorEntries().size(), 0);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_UdpPage::sendToSelectedSources()
{
    const quint16 port = bind();
    QVERIFY(port != 0);
    UdpPeer first, second, third;
    QVERIFY(first.sendTo(port, "one"));
    QVERIFY(second.sendTo(port, "two"));
    QVERIFY(third.sendTo(port, "three"));
    QTRY_COMPARE(sourcesView()->model()->rowCount(), 3);

    // The first and the third, whatever the order the list shows.
    control<QTabWidget>("PageControlUdp")->setCurrentWidget(control<QWidget>("TabSheetUdpSources"));
    QAbstractItemModel *model = sourcesView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        // Column 1 is the port. All three peers share one address, so the port is what tells their
        // rows apart.
        const quint16 shown = quint16(model->index(row, 1).data().toUInt());
        if (shown == first.port() || shown == third.port())
            sourcesView()->selectionModel()->select(model->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Hex for "ABC". The action takes its payload from this field, while the destinations come
    // from the selection, and not from the address and port fields, which this test leaves alone.
    control<EntryField>("EdtUdpHEX")->setText(QStringLiteral("414243"));
    sourcesAction(QStringLiteral("发送到所选"))->trigger();
    QByteArray got;
    QVERIFY(first.receive(got));
    QCOMPARE(got, QByteArray("ABC"));
    QVERIFY(third.receive(got));
    QCOMPARE(got, QByteArray("ABC"));
    // Checked after both selected peers have received theirs, so that a datagram wrongly sent to
    // the second has had its chance to go out.
    QVERIFY(!second.receive(got, 100));

    // Only the selected in the logs, then everyone again.
    sourcesAction(QStringLiteral("只看所选"))->trigger();
    // The log is rebuilt from what was already received, in order of arrival, and the title keeps
    // the full count of 3 with a filter mark added. Showing everyone brings "two" back to its
    // place, so filtering hides and does not delete.
    QTRY_COMPARE(log("MemoUdpASCII"), QStringLiteral("one\nthree"));
    QTRY_COMPARE(sourcesTitle(), QStringLiteral("来源 (3) ·筛选"));
    sourcesAction(QStringLiteral("显示全部"))->trigger();
    QTRY_COMPARE(log("MemoUdpASCII"), QStringLiteral("one\ntwo\nthree"));
    QCOMPARE(sourcesTitle(), QStringLiteral("来源 (3)"));
}

void tst_UdpPage::oversizeSendsNothing_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("size");
    // One byte over the limit of each family, the smallest size that must be refused.
    QTest::newRow("IPv4") << QByteArray("127.0.0.1") << int(TUdpSocket::LargestIPv4Datagram + 1);
    QTest::newRow("IPv6") << QByteArray("::1") << int(TUdpSocket::LargestIPv6Datagram + 1);
}

void tst_UdpPage::oversizeSendsNothing()
{
    QFETCH(QByteArray, address);
    QFETCH(int, size);
    skipWithoutIPv6(address);

    QVERIFY(bind() != 0);
    UdpPeer peer(address);
    sendTo(QString::fromLatin1(address), peer.port(), datagramBytes(size));
    const QString destination = peer.text();
    // Compared without waiting: the refusal is known by the time the click returns, unlike the
    // unreachable port in portUnreachableIsAnEntry(), which is reported later.
    QCOMPARE(errorEntries(), (QList<std::pair<int, QString>>{{EMSGSIZE, QStringLiteral(" 目的地址 ") + destination}}));
    QCOMPARE(capturedBytes(*capture(), Capture::Kind::Sent), QByteArray());
    // What the peer gets first is the next datagram.
    sendTo(QString::fromLatin1(address), peer.port(), "next");
    QByteArray got;
    QVERIFY(peer.receive(got));
    QCOMPARE(got, QByteArray("next"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_UdpPage::portUnreachableIsAnEntry_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1");
    QTest::newRow("IPv6") << QByteArray("::1");
}

void tst_UdpPage::portUnreachableIsAnEntry()
{
    QFETCH(QByteArray, address);
    skipWithoutIPv6(address);

    QVERIFY(bind() != 0);
    const quint16 nobody = unusedPort();
    sendTo(QString::fromLatin1(address), nobody, "anyone?");
    const QString destination =
        QString::fromLatin1(address.contains(':') ? "[" + address + "]" : address) + u':' + QString::number(nobody);
    // The send itself succeeds; the refusal comes back from the network afterwards, so the entry
    // has to be awaited.
    QTRY_COMPARE(errorEntries().size(), 1);
    QCOMPARE(errorEntries()[0], std::make_pair(int(ECONNREFUSED), QStringLiteral(" 目的地址 ") + destination));
    // The page goes on: the next send reaches its peer.
    UdpPeer peer(address);
    sendTo(QString::fromLatin1(address), peer.port(), "ping");
    QByteArray got;
    QVERIFY(peer.receive(got));
    QCOMPARE(got, QByteArray("ping"));
    // Gives a second report of the same refusal time to show up before the number of entries is
    // checked again.
    QVERIFY(socketLoopPassed());
    QCOMPARE(errorEntries().size(), 1);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_UdpPage::echoNeverAnswersItself_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1");
    QTest::newRow("IPv6") << QByteArray("::1");
    QTest::newRow("IPv4, another loopback address") << QByteArray("127.0.0.2");
}

void tst_UdpPage::echoNeverAnswersItself()
{
    QFETCH(QByteArray, address);
    skipWithoutIPv6(address);

    // Echo, and a rule that replies with what it matches.
    control<QCheckBox>("CbUdpReply")->setChecked(true);
    SendToolsStore &store = control<SendToolsPanel>("UdpTools")->store();
    ReplyRule rule;
    rule.pattern = QStringLiteral("self");
    // Hex for "self", the very text the pattern matches. A reply to the page's own port would
    // therefore set off the rule again, and the two would go on without end.
    rule.replyHex = QStringLiteral("73656C66");
    QVERIFY(store.rules()->insertRule(0, rule));
    const quint16 port = bind();
    QVERIFY(port != 0);

    // What 发送 sends to the page's own port comes in once; nothing answers it.
    sendTo(QString::fromLatin1(address), port, "self");
    // The two records are one datagram seen twice: sent by the button, then received on the same
    // socket. An answer would add a third, and the passes below give it time to appear.
    QTRY_COMPARE(capture()->recordCount(), qint64(2));
    QVERIFY(socketLoopPassed());
    QVERIFY(socketLoopPassed());
    QCOMPARE(capture()->recordCount(), qint64(2));
    QCOMPARE(capture()->record(0).kind, Capture::Kind::Sent);
    QCOMPARE(capture()->record(1).kind, Capture::Kind::Received);
    // The rule must not even have fired. Checking the records alone would not show a rule that
    // fired but whose reply was held back.
    QCOMPARE(store.rules()->fired(0), 0);
    QCOMPARE(errorEntries().size(), 0);

    // Another port of the same address is answered as anyone is.
    UdpPeer peer(address.startsWith("127.") ? "127.0.0.1" : "::1");
    QVERIFY(peer.sendTo(port, "peer"));
    QByteArray got;
    QVERIFY(peer.receive(got));
    QCOMPARE(got, QByteArray("peer"));
}

void tst_UdpPage::echoingPeersStopAtTheRate()
{
    // Another echo on loopback, which answers everything at once: one
    // datagram between the two goes back and forth until the page's rate
    // for one peer holds an answer back, and then the exchange is over.
    control<QCheckBox>("CbUdpReply")->setChecked(true);
    const quint16 port = bind();
    QVERIFY(port != 0);
    TUdpSocket other;
    // Here and for SendTo() a result that tests true is an error, so the negation checks for
    // success. page()->SendDatagram(), used in manyDifferentErrorsCounted(), is the other way
    // round and returns false on failure.
    QVERIFY(!other.setActive(true));
    // Connected before the first datagram goes out, so that the page's first answer already finds
    // its echo.
    connect(&other, &TUdpSocket::Received, this, [&other](const QList<UdpDatagram> &datagrams) {
        for (const UdpDatagram &datagram : datagrams)
            other.SendTo(datagram.peer, datagram.bytes);
    });
    QVERIFY(!other.SendTo(*SocketAddress::parseHost(u"127.0.0.1", port), "ping"));

    const QString held = QStringLiteral("回送与自动回复已限速：对 127.0.0.1:%1 每秒超过 %2 次，超出的不回送")
                             .arg(other.LocalPort())
                             .arg(UdpPage::RepliesPerSecondToOnePeer);
    // The timeout is long because a slow machine may need several seconds before the exchange
    // exceeds the rate within one of them.
    QTRY_VERIFY_WITH_TIMEOUT(log("MemoUdpASCII").contains(held), 20000);
    QVERIFY(socketLoopPassed());
    const qint64 echoed = recordsOf(Capture::Kind::Sent);
    QVERIFY(socketLoopPassed());
    QCOMPARE(recordsOf(Capture::Kind::Sent), echoed);
    // At least the rate, not exactly: if the exchange was slow at first, answers from earlier
    // seconds are in the count too.
    QVERIFY2(echoed >= UdpPage::RepliesPerSecondToOnePeer, qPrintable(QString::number(echoed)));
    // Said once.
    QCOMPARE(linesWith(QStringLiteral("已限速")), 1);
}

void tst_UdpPage::floodKeepsToPageRate()
{
    // More senders than the page answers in a second, each of them below
    // its own limit; bursts small enough that the system drops none.
    control<QCheckBox>("CbUdpReply")->setChecked(true);
    const quint16 port = bind();
    QVERIFY(port != 0);
    const int senders = 8;
    // The senders together go a quarter over the page's rate. For a rate of 8000, say, each of the
    // 8 sends 8000 / 8 * 5 / 4 = 1250, which makes 10000 in all. The next line makes sure that the
    // limit for one peer stays out of play.
    const int each = UdpPage::RepliesPerSecond / senders * 5 / 4;
    QVERIFY(each < UdpPage::RepliesPerSecondToOnePeer);
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int i = 0; i < senders; ++i)
        peers.push_back(std::make_unique<UdpPeer>());
    QElapsedTimer clock;
    clock.start();
    const int burst = 250;
    for (int sent = 0; sent < each; sent += burst) {
        for (int k = sent; k < std::min(each, sent + burst); ++k) {
            for (const auto &peer : peers)
                QVERIFY(peer->sendTo(port, datagramBytes(20, quint32(k))));
        }
        // Waits until the page has read the whole burst before the next one starts; this is what
        // keeps the system's buffer from overflowing. After a full first burst the count is 20 * 8
        // * 250 = 40000 bytes.
        QTRY_COMPARE(control<EntryField>("EdtUdpReceiveCount")->text(),
                     QString::number(20 * senders * std::min(each, sent + burst)));
    }
    QVERIFY(socketLoopPassed());
    // Started seconds, not full ones: 700 ms counts as 1 and 1500 ms as 2.
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    const qint64 echoed = recordsOf(Capture::Kind::Sent);
    QCOMPARE(edit("EdtUdpDropCount")->text(), QStringLiteral("0"));
    // At most the page's rate in each second the flood lasted.
    QVERIFY2(echoed <= seconds * UdpPage::RepliesPerSecond,
             qPrintable(QStringLiteral("%1 in %2 s").arg(echoed).arg(seconds)));
    // Only a flood that fits in one second has an exact result: more datagrams came than the rate
    // allows, so exactly that many are answered and the notice appears once. A slower run is held
    // to the upper bound above.
    if (seconds == 1) {
        QCOMPARE(echoed, qint64(UdpPage::RepliesPerSecond));
        QCOMPARE(
            linesWith(
                QStringLiteral("回送与自动回复已限速：每秒超过 %1 次，超出的不回送").arg(UdpPage::RepliesPerSecond)),
            1);
    }
}

void tst_UdpPage::sendsToNameInOrder()
{
    HeldResolver resolver;
    // Replaces the lookup before anything is sent, so the test decides when the name is answered
    // and no real name server is asked.
    page()->setHostResolver(resolver.resolver());
    QVERIFY(bind() != 0);
    UdpPeer peer;
    // Three sends to a name whose server takes its time, then one to an
    // address: one lookup, and the address waits its turn.
    for (const char *bytes : {"1", "2", "3"})
        sendTo(QStringLiteral("held.example"), peer.port(), bytes);
    sendTo(QStringLiteral("127.0.0.1"), peer.port(), "4");
    QTRY_COMPARE(resolver.asked(), 1);
    QVERIFY(socketLoopPassed());
    QByteArray got;
    // Nothing has left the page yet, not even "4", whose address needs no lookup. Sending it ahead
    // would break the order in which the user clicked.
    QVERIFY(!peer.receive(got, 0));

    resolver.release({{SocketAddress(0x7F000001, 0)}, 0, QString()});
    for (const char *bytes : {"1", "2", "3", "4"}) {
        QVERIFY(peer.receive(got));
        QCOMPARE(got, QByteArray(bytes));
    }
    // Answered lately: no lookup, and sent at once.
    sendTo(QStringLiteral("held.example"), peer.port(), "5");
    // The payloads of all five records joined, which proves both that none is missing and that
    // they were logged in the order sent.
    QTRY_COMPARE(capturedBytes(*capture(), Capture::Kind::Sent, peer.text()), QByteArray("12345"));
    QVERIFY(peer.receive(got));
    QCOMPARE(got, QByteArray("5"));
    QCOMPARE(resolver.asked(), 1);
    QCOMPARE(errorEntries().size(), 0);
}

void tst_UdpPage::lookupsBounded()
{
    // A name server that never answers holds one lookup, and only so many
    // datagrams wait for it; the rest are refused, in one entry.
    HeldResolver resolver;
    page()->setHostResolver(resolver.resolver());
    QVERIFY(bind() != 0);
    // Has to exceed OrderedLookups::MostWaiting by at least two: one refusal makes the entry, and
    // further ones make the line that counts repeats. With a bound of 256, say, 256 wait, the next
    // one is the entry and 43 are counted.
    const int sends = 300;
    for (int i = 0; i < sends; ++i)
        sendTo(QStringLiteral("silent.example"), 9, "x");
    QTRY_COMPARE(resolver.asked(), 1);
    QVERIFY(socketLoopPassed());
    QCOMPARE(resolver.asked(), 1);
    const QString detail = QStringLiteral(" 目的地址 silent.example:9（等待解析主机名的数据报已有 %1 个）")
                               .arg(OrderedLookups::MostWaiting);
    QCOMPARE(errorEntries(), (QList<std::pair<int, QString>>{{ENOBUFS, detail}}));
    QTRY_COMPARE(linesWith(QStringLiteral("（同一错误又发生 %1 次：Code=%2%3）")
                               .arg(sends - OrderedLookups::MostWaiting - 1)
                               .arg(ENOBUFS)
                               .arg(detail)),
                 1);

    // Closing the page lets the waiting datagrams go, unsent.
    click("BtnUdpBind");
    // The answer comes after the page was closed. Sent records at this point would mean that the
    // waiting datagrams had outlived the socket they were meant for.
    resolver.release({{SocketAddress(0x7F000001, 0)}, 0, QString()});
    QVERIFY(socketLoopPassed());
    QCOMPARE(recordsOf(Capture::Kind::Sent), qint64(0));
}

void tst_UdpPage::repeatedErrorsCollapse()
{
    // The same report again and again: its entry once, then its count.
    QVERIFY(bind() != 0);
    const quint16 nobody = unusedPort();
    const int sends = 5;
    for (int i = 0; i < sends; ++i)
        sendTo(QStringLiteral("127.0.0.1"), nobody, "anyone?");
    const QString detail = QStringLiteral(" 目的地址 127.0.0.1:%1").arg(nobody);
    // With 5 sends the line says 4, as the first error already has its own entry. It is awaited,
    // since it is written only after the repeats have been gathered.
    QTRY_COMPARE(
        linesWith(QStringLiteral("（同一错误又发生 %1 次：Code=%2%3）").arg(sends - 1).arg(ECONNREFUSED).arg(detail)),
        1);
    QCOMPARE(errorEntries(), (QList<std::pair<int, QString>>{{ECONNREFUSED, detail}}));
    // Another destination's error is an entry of its own.
    const quint16 other = unusedPort();
    sendTo(QStringLiteral("127.0.0.1"), other, "anyone?");
    QTRY_COMPARE(errorEntries().size(), 2);
    QCOMPARE(errorEntries()[1], std::make_pair(int(ECONNREFUSED), QStringLiteral(" 目的地址 127.0.0.1:%1").arg(other)));
}

void tst_UdpPage::manyDifferentErrorsCounted()
{
    // Errors each of their own destination, as replies to forged senders
    // would meet: so many entries a second, and the rest in one line.
    QVERIFY(bind() != 0);
    const int errors = UdpPage::ErrorEntriesPerSecond + 10;
    const QByteArray tooLarge(TUdpSocket::LargestIPv4Datagram + 1, 'x');
    // Goes to the page directly, past the fields and the button, because the limit is per second:
    // spread over a longer time, some of the 10 extra errors would get entries of their own. The
    // ports 1, 2, 3 and so on make each destination different, so the errors do not collapse as
    // repeats.
    for (int port = 1; port <= errors; ++port)
        QVERIFY(!page()->SendDatagram(SocketAddress(0x7F000001, quint16(port)), tooLarge));
    QCOMPARE(errorEntries().size(), UdpPage::ErrorEntriesPerSecond);
    // The last entry names the port equal to the limit, so the first errors are the ones written
    // out and the last 10 are only counted.
    QCOMPARE(
        errorEntries().constLast(),
        std::make_pair(int(EMSGSIZE), QStringLiteral(" 目的地址 127.0.0.1:%1").arg(UdpPage::ErrorEntriesPerSecond)));
    QTRY_COMPARE(linesWith(QStringLiteral("（另有 10 个错误未逐条记录）")), 1);
}

void tst_UdpPage::dropCountGrowsWhileHeldBack()
{
    // A slow disk holds the page's reading back; the system's buffer is as
    // small as it allows, so a burst meanwhile is mostly dropped.
    capture()->setWaterMarks(512, 0);
    capture()->setWriteDelay(std::chrono::milliseconds(100));
    socket()->setReceiveBufferSize(1);
    const quint16 port = bind();
    QVERIFY(port != 0);
    bool paused = false;
    QTimer watch;
    // Reading may pause and resume between two looks of QTRY_VERIFY, so a timer looks every
    // millisecond and the flag stays set once a pause was seen.
    connect(&watch, &QTimer::timeout, this, [&] { paused = paused || socket()->ReadingPaused(); });
    watch.start(1);

    UdpPeer peer;
    QVERIFY(peer.sendTo(port, datagramBytes(1000)));
    // The burst must not start before the pause, or the page would read it as it comes and little
    // would be dropped.
    QTRY_VERIFY(paused);
    const int burst = 200;
    for (int i = 0; i < burst; ++i)
        QVERIFY(peer.sendTo(port, datagramBytes(1000, quint32(i + 2))));
    QTRY_VERIFY_WITH_TIMEOUT(!socket()->ReadingPaused(), 20000);
    // The system tells of drops with the next datagram it keeps.
    QTRY_VERIFY(socketLoopPassed() && capture()->recordCount() > 1);
    // Drops after the last kept datagram are not known until another one is kept; this one brings
    // the final count. Its size of 5 bytes tells it from the 1000 byte ones.
    QVERIFY(peer.sendTo(port, "after"));
    QTRY_COMPARE(capture()->record(capture()->recordCount() - 1).size, qint64(5));
    const qint64 kept = capture()->recordCount();
    const qint64 dropped = edit("EdtUdpDropCount")->text().toLongLong();
    QVERIFY2(dropped > 0, qPrintable(QString::number(kept)));
    // Every datagram is either kept or counted as dropped: 1 that caused the pause, 200 of the
    // burst and 1 at the end, 202 in all.
    QCOMPARE(kept + dropped, qint64(burst + 2));

    // Clearing starts the count afresh.
    click("BtnUdpClear");
    QCOMPARE(edit("EdtUdpDropCount")->text(), QStringLiteral("0"));
    QCOMPARE(control<EntryField>("EdtUdpReceiveCount")->text(), QStringLiteral("0"));
    QTRY_COMPARE(log("MemoUdpHEX"), QString());
}

void tst_UdpPage::sourcesListed()
{
    const bool ipv6 = hasIPv6Loopback();
    const quint16 port = bind();
    QVERIFY(port != 0);
    QCOMPARE(sourcesTitle(), QStringLiteral("来源 (0)"));
    UdpPeer four;
    // Without IPv6 the second peer is another port on 127.0.0.1. The list must still show two
    // sources, since a source is an address together with its port.
    UdpPeer six(ipv6 ? "::1" : "127.0.0.1");
    for (int i = 0; i < 3; ++i)
        QVERIFY(four.sendTo(port, datagramBytes(10)));
    QVERIFY(six.sendTo(port, datagramBytes(5)));
    QTRY_COMPARE(sourcesTitle(), QStringLiteral("来源 (2)"));

    QAbstractItemModel *model = sourcesView()->model();
    // The title can show both sources before the last datagram is counted. The sum over both rows,
    // 3 + 1, does not depend on their order, which is not set until the sort below.
    QTRY_COMPARE(model->index(0, 4).data().toLongLong() + model->index(1, 4).data().toLongLong(), 4);
    // Sorted by bytes, most first: the IPv4 peer, then the other.
    sourcesView()->sortByColumn(5, Qt::DescendingOrder);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(model->index(0, 1).data().toUInt(), uint(four.port()));
    QCOMPARE(model->index(0, 4).data().toLongLong(), 3);
    QCOMPARE(model->index(0, 5).data().toLongLong(), 30);
    QCOMPARE(model->index(1, 0).data().toString(), ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
    QCOMPARE(model->index(1, 1).data().toUInt(), uint(six.port()));
    QCOMPARE(model->index(1, 4).data().toLongLong(), 1);
    QCOMPARE(model->index(1, 5).data().toLongLong(), 5);
    QVERIFY(model->index(0, 2).data().toString() <= model->index(0, 3).data().toString());
    // By address: IPv4 before IPv6.
    sourcesView()->sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(model->index(0, 1).data().toUInt(), uint(ipv6 ? four.port() : std::min(four.port(), six.port())));
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("首次"));

    // Since binding only: a new binding starts an empty list.
    click("BtnUdpBind");
    QVERIFY(bind() != 0);
    QCOMPARE(model->rowCount(), 0);
    QTRY_COMPARE(sourcesTitle(), QStringLiteral("来源 (0)"));
}

void tst_UdpPage::clearRestartsSourceCounts()
{
    const quint16 port = bind();
    QVERIFY(port != 0);
    UdpPeer peer;
    QVERIFY(peer.sendTo(port, datagramBytes(10)) && peer.sendTo(port, datagramBytes(10)));
    QAbstractItemModel *model = sourcesView()->model();
    QTRY_COMPARE(model->index(0, 4).data().toLongLong(), 2);
    QCOMPARE(model->index(0, 5).data().toLongLong(), 20);

    // The peer stays listed; what it sent is counted anew, as the total is.
    click("BtnUdpClear");
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 1).data().toUInt(), uint(peer.port()));
    QCOMPARE(model->index(0, 4).data().toLongLong(), 0);
    QCOMPARE(model->index(0, 5).data().toLongLong(), 0);
    QVERIFY(peer.sendTo(port, datagramBytes(7)));
    // Counts left over from before the clearing would show here as 3 datagrams and 27 bytes in
    // place of 1 and 7.
    QTRY_COMPARE(model->index(0, 4).data().toLongLong(), 1);
    QCOMPARE(model->index(0, 5).data().toLongLong(), 7);
    QCOMPARE(sourcesTitle(), QStringLiteral("来源 (1)"));
}

// A refresh names the sources heard from since the last one, and nothing
// at all while none is heard, however many the list holds.
void tst_UdpPage::refreshNamesHeardRowsOnly()
{
    constexpr int count = 3000;
    const quint16 port = bind();
    QVERIFY(port != 0);
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int k = 0; k < count; ++k) {
        // The peers stay in the vector so that their sockets remain open and no port is given out
        // twice. Checking isOpen() makes running out of sockets fail here, not later as a missing
        // row.
        peers.push_back(std::make_unique<UdpPeer>());
        QVERIFY(peers.back()->isOpen());
        QVERIFY(peers.back()->sendTo(port, "a"));
    }
    QTRY_COMPARE(sourcesTitle(), QStringLiteral("来源 (%1)").arg(count));
    // Rows are looked at in the model beneath the sorting proxy, where the row found below can be
    // used throughout; in the view's model a new count could move it.
    const QAbstractItemModel *model =
        qobject_cast<const QSortFilterProxyModel *>(sourcesView()->model())->sourceModel();
    const int busy = count / 2;
    int row = 0;
    while (row < count && model->index(row, UdpSourcesModel::PortColumn).data().toUInt() != peers[busy]->port())
        ++row;
    QVERIFY(row < count);

    ChangedRows changed(model);
    // Each round waits for its own refresh. Two datagrams falling into one refresh would name the
    // row once, and the number of changed rows would lag behind the rounds.
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(peers[busy]->sendTo(port, "b"));
        QTRY_COMPARE(model->index(row, UdpSourcesModel::DatagramsColumn).data().toLongLong(), 1 + round);
        QTRY_COMPARE(changed.rows, qint64(round));
    }

    // Refreshes come on a timer: a few of them go by.
    changed.rows = 0;
    // Reset and then watched over three refresh periods: with nobody sending, the 3000 listed rows
    // must not cause a single change.
    QTest::qWait(3 * UdpSourcesModel::RefreshMs);
    QCOMPARE(changed.rows, 0);
}

void tst_UdpPage::bindRules_data()
{
    // The syntax is tested in tst_porttext; here one text of each outcome
    // goes through the page.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("0") << "0" << true;
    QTest::newRow("letters") << "abc" << false;
    // One more than 65535, the highest port there is.
    QTest::newRow("too large") << "65536" << false;
    QTest::newRow("negative") << "-1" << false;
}

void tst_UdpPage::bindRules()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);

    QCOMPARE(button("BtnUdpBind")->text(), bindCaption);
    QCOMPARE(edit("EdtUdpPort")->text(), QStringLiteral("1024"));
    edit("EdtUdpPort")->setText(text);
    click("BtnUdpBind");
    // A refused text gives one error box and leaves the page closed with the text still in the
    // field, so the user can correct it.
    if (!valid) {
        QCOMPARE(m_catcher->boxes.size(), 1);
        QCOMPARE(m_catcher->boxes[0].text, portMessage);
        QCOMPARE(m_catcher->boxes[0].caption, QStringLiteral("出错提示"));
        QCOMPARE(m_catcher->boxes[0].icon, QMessageBox::Critical);
        QVERIFY(!socket()->Active());
        QCOMPARE(button("BtnUdpBind")->text(), bindCaption);
        QVERIFY(!button("BtnUdpSend")->isEnabled());
        QCOMPARE(edit("EdtUdpPort")->text(), text);
        return;
    }

    // Port 0: the system picks the port, and the field shows which.
    QVERIFY(socket()->Active());
    const QString shown = edit("EdtUdpPort")->text();
    QCOMPARE(shown, QString::number(socket()->LocalPort()));
    QVERIFY(shown != QStringLiteral("0"));
    QCOMPARE(button("BtnUdpBind")->text(), closeCaption);
    QVERIFY(button("BtnUdpSend")->isEnabled());
    QCOMPARE(control<EntryField>("EdtUdpReceiveCount")->text(), QStringLiteral("0"));
    const QString local = socket()->LocalAddress().toString();
    QCOMPARE(control<QLabel>("LblUdpStatus")->text(), QStringLiteral("已绑定 ") + local);
    // The status bar's panels are the TCP pages'.
    QCOMPARE(control<QLabel>("StatusPanel0")->text(), QString());
    QCOMPARE(control<QLabel>("StatusPanel1")->text(), QString());
    QCOMPARE(m_catcher->boxes.size(), 0);

    // The same button now closes the page, and the controls go back to their state before binding.
    click("BtnUdpBind");
    QVERIFY(!socket()->Active());
    QCOMPARE(button("BtnUdpBind")->text(), bindCaption);
    QVERIFY(!button("BtnUdpSend")->isEnabled());
    QCOMPARE(control<QLabel>("LblUdpStatus")->text(), QString());
}

void tst_UdpPage::portInUse()
{
    // Holds its port for the whole test, so the page's attempt to bind the same one fails in the
    // system call and not in the check of the text. The box names that call, which tells this
    // failure from the invalid port message.
    UdpPeer other;
    edit("EdtUdpPort")->setText(QString::number(other.port()));
    click("BtnUdpBind");
    QCOMPARE(m_catcher->boxes.size(), 1);
    QVERIFY2(m_catcher->boxes[0].text.contains(QLatin1String("'bind'")), qPrintable(m_catcher->boxes[0].text));
    QVERIFY(!socket()->Active());
    QCOMPARE(button("BtnUdpBind")->text(), bindCaption);
}

// Supplies main(), which creates the application object before initTestCase() runs. The .moc file
// is included because the class with Q_OBJECT is defined in a source file, and its meta-object
// code needs that definition.
QTEST_MAIN(tst_UdpPage)
#include "tst_udppage.moc"
