#include "Application.h"
#include "EntryField.h"
#include "LogView.h"
#include "MessageBoxCatcher.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The UDP page's "组播": a group joined on the loopback interface brings
// the datagrams sent to it, what the page sends to a group goes out with
// the TTL (hop limit) chosen, and closing the port leaves the group.
class tst_Multicast final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsEmpty();
    void joinsOnLoopback_data();
    void joinsOnLoopback();
};

namespace {

// The test's own end: a socket of the group's family on an unused port,
// joined to the group on lo, sending there and telling the TTL (hop
// limit) of what it receives.
class GroupMember
{
public:
    GroupMember(const QString &group, bool ipv6) : m_ipv6(ipv6), m_lo(if_nametoindex("lo"))
    {
        m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        if (ipv6) {
            sockaddr_in6 local{};
            local.sin6_family = AF_INET6;
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
            ipv6_mreq request{};
            inet_pton(AF_INET6, qPrintable(group), &request.ipv6mr_multiaddr);
            request.ipv6mr_interface = m_lo;
            joined = ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) == 0;
            const int index = int(m_lo);
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
        } else {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
            ip_mreqn request{};
            inet_pton(AF_INET, qPrintable(group), &request.imr_multiaddr);
            request.imr_ifindex = int(m_lo);
            joined = ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
            ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request);
            ::setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        }
        m_group = group;
    }
    ~GroupMember() { ::close(m_fd); }
    GroupMember(const GroupMember &) = delete;
    GroupMember &operator=(const GroupMember &) = delete;

    quint16 port() const
    {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length);
        return ntohs(m_ipv6 ? reinterpret_cast<sockaddr_in6 &>(local).sin6_port
                            : reinterpret_cast<sockaddr_in &>(local).sin_port);
    }
    // 0, or the errno code of the send.
    int sendToGroup(quint16 port, const QByteArray &bytes) const { return sendTo(m_group, port, bytes); }
    // 0, or the errno code of a send to port on the family's loopback address.
    int sendToLoopback(quint16 port, const QByteArray &bytes) const
    {
        return sendTo(m_ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"), port, bytes);
    }
    // A datagram received now, and its TTL (hop limit); -1 when none waits.
    int receive(QByteArray &bytes)
    {
        char data[2048];
        char control[256];
        iovec vector{data, sizeof data};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(m_fd, &message, 0);
        if (size < 0)
            return -1;
        bytes = QByteArray(data, size);
        for (cmsghdr *each = CMSG_FIRSTHDR(&message); each; each = CMSG_NXTHDR(&message, each)) {
            if ((each->cmsg_level == IPPROTO_IP && each->cmsg_type == IP_TTL)
                || (each->cmsg_level == IPPROTO_IPV6 && each->cmsg_type == IPV6_HOPLIMIT)) {
                int hops = 0;
                std::memcpy(&hops, CMSG_DATA(each), sizeof hops);
                return hops;
            }
        }
        return 0;
    }

    // Whether a datagram has come: the first one is kept in got and
    // gotHops until forget(), so that asking again gives the same answer.
    bool hasDatagram()
    {
        if (gotHops < 0)
            gotHops = receive(got);
        return gotHops >= 0;
    }
    void forget() { gotHops = -1; }

    bool joined = false;
    QByteArray got;
    int gotHops = -1;

private:
    int sendTo(const QString &address, quint16 port, const QByteArray &bytes) const
    {
        sockaddr_storage to{};
        socklen_t length = 0;
        if (m_ipv6) {
            auto &six = reinterpret_cast<sockaddr_in6 &>(to);
            six.sin6_family = AF_INET6;
            six.sin6_port = htons(port);
            six.sin6_scope_id = m_lo;
            inet_pton(AF_INET6, qPrintable(address), &six.sin6_addr);
            length = sizeof six;
        } else {
            auto &four = reinterpret_cast<sockaddr_in &>(to);
            four.sin_family = AF_INET;
            four.sin_port = htons(port);
            inet_pton(AF_INET, qPrintable(address), &four.sin_addr);
            length = sizeof four;
        }
        return ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr *>(&to), length)
                == bytes.size()
            ? 0
            : errno;
    }

    bool m_ipv6;
    unsigned m_lo;
    int m_fd;
    QString m_group;
};

} // namespace

void tst_Multicast::initTestCase()
{
    SetUpApplication();
    QStandardPaths::setTestModeEnabled(true);
}

void tst_Multicast::init()
{
    QVERIFY(openWindow());
    control<QTabWidget>("PageControl1")->setCurrentIndex(2);
}

void tst_Multicast::cleanup()
{
    closeWindow();
}

void tst_Multicast::startsEmpty()
{
    auto *pages = control<QTabWidget>("PageControlUdp");
    QCOMPARE(pages->tabText(pages->count() - 1), QStringLiteral("组播"));
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(!control<QPushButton>("BtnJoinGroup")->isEnabled());
    QCOMPARE(control<QListWidget>("ListMulticastGroups")->count(), 0);
    QCOMPARE(control<QSpinBox>("EdtMulticastHops")->value(), 1);
    QVERIFY(control<QComboBox>("CbMulticastInterface")->findText(QStringLiteral("lo")) >= 0);
}

void tst_Multicast::joinsOnLoopback_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("ipv6");
    QTest::newRow("ipv4") << "239.255.77.77" << false;
    QTest::newRow("ipv6 link-local") << "ff02::77" << true;
    QTest::newRow("ipv6 node-local") << "ff01::77" << true;
}

void tst_Multicast::joinsOnLoopback()
{
    QFETCH(QString, group);
    QFETCH(bool, ipv6);
    GroupMember member(group, ipv6);
    QVERIFY(member.joined);
    // Whether this machine carries the family's multicast on lo at all.
    if (const int code = member.sendToGroup(member.port(), "probe")) {
        if (ipv6)
            QSKIP(qPrintable(QStringLiteral("IPv6 multicast on lo is not possible here (%1): lo has no "
                                            "multicast route")
                                 .arg(QString::fromLocal8Bit(strerror(code)))));
        QFAIL(strerror(code));
    }
    QTRY_VERIFY(member.hasDatagram());
    QCOMPARE(member.got, QByteArray("probe"));
    member.forget();

    MessageBoxCatcher catcher;
    control<QLineEdit>("EdtUdpPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(control<QPushButton>("BtnUdpBind"), Qt::LeftButton);
    const quint16 port = control<QLineEdit>("EdtUdpPort")->text().toUShort();
    QVERIFY(port != 0);
    auto *join = control<QPushButton>("BtnJoinGroup");
    QVERIFY(join->isEnabled());
    auto *interfaces = control<QComboBox>("CbMulticastInterface");
    interfaces->setCurrentIndex(interfaces->findText(QStringLiteral("lo")));
    control<QSpinBox>("EdtMulticastHops")->setValue(3);
    control<QLineEdit>("EdtMulticastGroup")->setText(group);
    QTest::mouseClick(join, Qt::LeftButton);
    auto *log = control<LogView>("MemoUdpASCII");
    const QString joined = QStringLiteral("已加入组播组 %1（接口 lo）").arg(group);
    QTRY_VERIFY2(log->toPlainText().contains(joined), qPrintable(log->toPlainText()));
    QCOMPARE(control<QListWidget>("ListMulticastGroups")->count(), 1);

    // Sent to the group, it comes to the page.
    QCOMPARE(member.sendToGroup(port, "to the group"), 0);
    QTRY_VERIFY2(log->toPlainText().contains(QStringLiteral("to the group")), qPrintable(log->toPlainText()));

    // The page's send to the group goes out with the TTL chosen.
    control<QLineEdit>("EdtUdpRemoteAddress")->setText(group);
    control<QLineEdit>("EdtUdpRemotePort")->setText(QString::number(member.port()));
    control<EntryField>("EdtUdpHEX")->setText(QString::fromLatin1(QByteArray("from the page").toHex()));
    QTest::mouseClick(control<QPushButton>("BtnUdpSend"), Qt::LeftButton);
    QTRY_VERIFY(member.hasDatagram());
    QCOMPARE(member.got, QByteArray("from the page"));
    QCOMPARE(member.gotHops, 3);

    // Closed, the port leaves the group: bound anew, nothing sent to the
    // group comes.
    QTest::mouseClick(control<QPushButton>("BtnUdpBind"), Qt::LeftButton);
    QVERIFY(!join->isEnabled());
    QCOMPARE(control<QListWidget>("ListMulticastGroups")->count(), 0);
    QVERIFY(log->toPlainText().contains(QStringLiteral("已离开 1 个组播组")));
    control<QLineEdit>("EdtUdpPort")->setText(QString::number(port));
    QTest::mouseClick(control<QPushButton>("BtnUdpBind"), Qt::LeftButton);
    log->clear();
    QCOMPARE(member.sendToGroup(port, "after leaving"), 0);
    // A datagram sent after it to the page's port on loopback comes: the
    // group's, sent first, would have come before it.
    QCOMPARE(member.sendToLoopback(port, "marker"), 0);
    QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("marker")));
    QVERIFY2(!log->toPlainText().contains(QStringLiteral("after leaving")), qPrintable(log->toPlainText()));
    QCOMPARE(catcher.boxes.size(), 0);
}

QTEST_MAIN(tst_Multicast)
#include "tst_multicast.moc"
