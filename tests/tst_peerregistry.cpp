#include "PeerRegistry.h"
#include "SocketAddress.h"

#include <QTest>

// The UDP page's peers: one number each, bounded, the oldest forgotten first.
class tst_PeerRegistry final : public QObject
{
    Q_OBJECT

private slots:
    void samePeerSameNumber();
    void boundedOldestForgottenFirst_data();
    void boundedOldestForgottenFirst();
    void numbersNeverGivenTwice();
    void sourcesFoundAnew();
    void floodOfForgedSenders();
};

namespace {
SocketAddress senderAt(quint32 n, quint16 port = 5000)
{
    return SocketAddress(0x0A000000 + n, port);
}
} // namespace

void tst_PeerRegistry::samePeerSameNumber()
{
    PeerRegistry peers(10);
    const auto a = peers.peerOf(senderAt(1));
    const auto b = peers.peerOf(senderAt(2));
    QVERIFY(a != b);
    QCOMPARE(peers.peerOf(senderAt(1)), a);
    // Another port is another peer.
    QVERIFY(peers.peerOf(senderAt(1, 5001)) != a);
    QCOMPARE(*peers.addressOf(a), senderAt(1));
    QCOMPARE(*peers.addressOf(b), senderAt(2));
    QCOMPARE(peers.addressOf(0), nullptr);
    QCOMPARE(peers.size(), qsizetype(3));
    QCOMPARE(peers.forgotten(), quint64(0));
}

void tst_PeerRegistry::boundedOldestForgottenFirst_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("met");
    QTest::newRow("one") << 1 << 5;
    QTest::newRow("within") << 4 << 4;
    QTest::newRow("one beyond") << 4 << 5;
    QTest::newRow("many beyond") << 3 << 100;
}

void tst_PeerRegistry::boundedOldestForgottenFirst()
{
    QFETCH(int, capacity);
    QFETCH(int, met);
    PeerRegistry peers(capacity);
    QList<PeerRegistry::Peer> numbers;
    for (int i = 0; i < met; ++i)
        numbers.append(peers.peerOf(senderAt(quint32(i))));
    const int kept = std::min(capacity, met);
    QCOMPARE(peers.size(), qsizetype(kept));
    QCOMPARE(peers.forgotten(), quint64(met - kept));
    // The last ones met are known; those before them are not.
    for (int i = 0; i < met; ++i) {
        const SocketAddress *address = peers.addressOf(numbers[i]);
        if (i < met - kept) {
            QCOMPARE(address, nullptr);
        } else {
            QVERIFY(address);
            QCOMPARE(*address, senderAt(quint32(i)));
        }
    }
}

void tst_PeerRegistry::numbersNeverGivenTwice()
{
    PeerRegistry peers(2);
    const auto first = peers.peerOf(senderAt(1));
    peers.peerOf(senderAt(2));
    peers.peerOf(senderAt(3)); // forgets sender 1
    // Met again, the first sender is a new peer: its old number names nobody.
    const auto again = peers.peerOf(senderAt(1));
    QVERIFY(again != first);
    QCOMPARE(peers.addressOf(first), nullptr);
    QCOMPARE(*peers.addressOf(again), senderAt(1));
}

void tst_PeerRegistry::sourcesFoundAnew()
{
    PeerRegistry peers(4);
    const auto a = peers.peerOf(senderAt(1));
    QCOMPARE(peers.sourceOf(a), 0u);
    peers.setSourceOf(a, 7);
    QCOMPARE(peers.sourceOf(a), 7u);
    peers.forgetSources();
    QCOMPARE(peers.sourceOf(a), 0u);
    QCOMPARE(peers.peerOf(senderAt(1)), a);
}

void tst_PeerRegistry::floodOfForgedSenders()
{
    // Every datagram from a sender of its own: the registry stays at its
    // capacity and counts every one it had to forget.
    const int capacity = 1000;
    const int senders = 200000;
    PeerRegistry peers(capacity);
    for (int i = 0; i < senders; ++i)
        peers.peerOf(senderAt(quint32(i), quint16(i)));
    QCOMPARE(peers.size(), qsizetype(capacity));
    QCOMPARE(peers.forgotten(), quint64(senders - capacity));
}

QTEST_GUILESS_MAIN(tst_PeerRegistry)
#include "tst_peerregistry.moc"
