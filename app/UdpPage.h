#pragma once

#include "ErrorEvent.h"
#include "HostLookup.h"
#include "LinkPage.h"
#include "MachineAddresses.h"
#include "OrderedLookups.h"
#include "ReplyRate.h"
#include "SocketAddress.h"
#include "UdpSourcesModel.h"
#include "ui_UdpPage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>

class QTimer;
class TUdpSocket;
struct UdpDatagram;

// The "UDP" page: binding a local port, what comes to it (one datagram, one
// chunk of the logs, counted and echoed to its sender), sending the hex
// field's bytes to the remote address typed, its linked fields, its error
// log, its drop count and its own status label (the status bar's panels
// are the TCP pages'). Its controls come from UdpPage.ui; the page binds
// their events to its handlers. A peer is an address it has heard from,
// by its number in the registry of its sources list.
class UdpPage final : public LinkPage, private Ui::UdpPage
{
    Q_OBJECT
    Q_DISABLE_COPY(UdpPage)

public:
    // Echo and automatic replies together: at most this many a second to
    // one sender, and to all of them.
    static constexpr int RepliesPerSecondToOnePeer = 1000;
    static constexpr int RepliesPerSecond = 5000;
    // Error entries of different errors written in one second; the rest
    // are only counted, as a flood of forged senders would make them all
    // different.
    static constexpr int ErrorEntriesPerSecond = 50;
    // The peers the page keeps at most: beyond them it forgets the one met
    // longest ago.
    static constexpr qsizetype MostPeers = UdpSourcesModel::MostRows;

    explicit UdpPage(QWidget *parent = nullptr);
    ~UdpPage() override;

    // As a person would: types the port into EdtUdpPort and clicks "绑定".
    // A page already bound is left as it is.
    void bind(quint16 port);
    // Ticks or clears "收到数据后回送给发送方".
    void setEcho(bool on);
    // What closing the window does to the page: the socket closes.
    void deactivateSocket();

    TUdpSocket *socket() const { return UdpSocket; }
    // "组播", the last of the logs' tabs: joining multicast groups.
    void addMulticast();
    // EdtUdpHEX's bytes as the page sends them.
    QByteArray UdpSendBytes() const;
    // Sends bytes as one datagram to destination and logs it as sent while
    // the page logs; a datagram that cannot go is an entry in the text log.
    // Whether it went.
    bool SendDatagram(const SocketAddress &destination, const QByteArray &bytes);
    // Sends bytes as 发送 does, to the typed destination, once it is bound;
    // nothing goes while the port field is not a port. A name is looked up
    // first, or its answer of the last few seconds taken, and every send
    // waits for those before it. done, when given, is told whether the
    // datagram went, unless the page closes first.
    void SendToTypedDestination(const QByteArray &bytes, const SendTarget::SendDone &done = {});
    // Whether the echo or an automatic reply may answer a datagram from peer
    // (the tools' peer number) now, counted if so: never the page's own
    // port at one of the machine's addresses, and no more than the page's
    // rates, which the log tells of once when they hold replies back.
    bool MayReplyTo(const SocketAddress &peer, SendTarget::Peer number);
    // The resolver names are looked up with.
    void setHostResolver(HostResolver resolver) { Lookups.setResolver(std::move(resolver)); }
    // The page's peers, bounded, and the list of them.
    const PeerRegistry &peerRegistry() const { return Sources->peers(); }
    UdpSourcesModel *sources() const { return Sources; }

    // Control events.
    void BtnUdpBindClick();
    void BtnUdpSendClick();
    void BtnUdpClearClick();
    void EdtUdpASCIIChange();
    void EdtUdpHEXChange();

    // Socket events.
    void UdpSocketReceived(const QList<UdpDatagram> &Datagrams);
    void UdpSocketError(const SocketAddress &Peer, TErrorEvent ErrorEvent, int &ErrorCode);

signals:
    // The socket has been bound anew: what was heard before is of the last binding.
    void Bound();
    // The port has been closed.
    void Closed();

protected:
    // A send to everyone goes to the typed destination, not to the peers
    // heard; a file goes to none of them (datagrams would cut a stream up at
    // no boundary of its own).
    QList<PeerNumber> peers() const override { return {}; }
    QString peerText(PeerNumber peer) const override;
    bool handTo(PeerNumber peer, const QByteArray &bytes) override;
    quint32 sourceOf(PeerNumber peer) override;
    // Unlike a stream's, an empty datagram crosses the link too.
    bool recordsSent(const QByteArray &) const override;
    bool recordsReceived() const override;
    qint64 queuedBytes(PeerNumber peer) const override;
    // A repeat to a port that is not one would only meet its box each time.
    bool canSend() const override;
    void sendToAllThen(const QByteArray &bytes, const SendTarget::SendDone &done) override;
    // The page's own rate, shared with its echo, and never to its own port.
    bool mayReplyTo(PeerNumber peer) override;

private:
    // Sends bytes as one datagram; a datagram that cannot go is an entry
    // in the text log. Whether it went.
    bool HandDatagram(const SocketAddress &destination, const QByteArray &bytes);
    // Sends to the first of a name's addresses the socket reaches; whether it went.
    bool SendToLookedUp(const QString &name, const HostLookupResult &result, quint16 port, const QByteArray &bytes);
    // The capture's source of a destination or a peer.
    quint32 sourceOfAddress(const SocketAddress &address);
    // A socket error entry; a repeat of one written lately is only counted,
    // and the count written once a second while repeats go on.
    void AppendErrorEntry(int code, const QString &detail);
    void WriteErrorRepeats();
    void ShowDropCount();

    TUdpSocket *UdpSocket;
    // Every address the page has heard from, each by its number in the
    // list's registry, and the socket's own end that every capture source
    // of this binding names.
    UdpSourcesModel *Sources;
    // The latest peer heard from, for 显示连接事件's line on each new one.
    PeerNumber NewestPeer = 0;
    QString LocalText;

    // The socket's drop count when the page was last cleared.
    quint64 DroppedBefore = 0;

    // The typed destinations of sends, in the order they were made.
    OrderedLookups Lookups;

    // Where the socket is bound, and the machine's addresses: the echo
    // never answers its own port at any of them.
    SocketAddress BoundAddress;
    MachineAddresses OwnAddresses;
    ReplyRate ReplyLimit{RepliesPerSecondToOnePeer, RepliesPerSecond};
    QElapsedTimer ReplyClock;
    // Replies a limit holds back, said once a run.
    HeldBackRun HeldBack;

    // The error entries written lately (code, detail), each with how many
    // times it came again since.
    QHash<std::pair<int, QString>, int> ErrorRepeats;
    int ErrorEntriesThisSecond = 0;
    int ErrorsUnwritten = 0;
    QTimer *ErrorRepeatTimer;
};
