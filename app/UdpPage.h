#pragma once

#include "ErrorEvent.h"
#include "HostLookup.h"
#include "MachineAddresses.h"
#include "OrderedLookups.h"
#include "ReplyRate.h"
#include "SendTarget.h"
#include "SocketAddress.h"
#include "ui_UdpPage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QWidget>

class Capture;
class PageCapture;
class QTimer;
class SendToolsPanel;
class SendToolsStore;
class UdpSendTarget;
class RepaintThrottle;
class TUdpSocket;
struct UdpDatagram;

// The "UDP" page: binding a local port, what comes to it (one datagram, one
// chunk of the logs, counted and echoed to its sender), sending the hex
// field's bytes to the remote address typed, its linked fields, its error
// log, its drop count and its own status label (the status bar's panels
// are the TCP pages'). Its controls come from UdpPage.ui; the page binds
// their events to its handlers. The focus of the window it is in decides
// which of the linked fields converts.
class UdpPage final : public QWidget, private Ui::UdpPage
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

    explicit UdpPage(QWidget *parent = nullptr);
    ~UdpPage() override;

    // The page's "发送工具", with the presets and rules of store, as the
    // page's last log tab.
    void addSendTools(SendToolsStore &store);

    // As a person would: types the port into EdtUdpPort and clicks "绑定".
    // A page already bound is left as it is.
    void bind(quint16 port);
    // Ticks or clears "收到数据后回送给发送方".
    void setEcho(bool on);
    // What closing the window does to the page: the socket closes.
    void deactivateSocket();

    TUdpSocket *socket() const { return UdpSocket; }
    Capture *capture() const { return UdpCapture; }
    // The page's log views, MemoUdpASCII and MemoUdpHEX.
    LogView &textLog() const { return *MemoUdpASCII; }
    LogView &hexLog() const { return *MemoUdpHEX; }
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
    SendToolsPanel &tools() const { return *ToolsPanel; }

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

private:
    // Sends to the first of a name's addresses the socket reaches; whether it went.
    bool SendToLookedUp(const QString &name, const HostLookupResult &result, quint16 port, const QByteArray &bytes);
    // A socket error entry; a repeat of one written lately is only counted,
    // and the count written once a second while repeats go on.
    void AppendErrorEntry(int code, const QString &detail);
    void WriteErrorRepeats();
    quint32 SourceOf(const SocketAddress &peer);
    void SetReceivedTotal(qint64 total);
    void ShowDropCount();

    TUdpSocket *UdpSocket;
    // What the page has logged, and its status label.
    PageCapture *UdpLog;
    Capture *UdpCapture;
    // The capture's source number of each peer, and the socket's own end
    // that every source of this binding names.
    QHash<SocketAddress, quint32> UdpSources;
    QString LocalText;

    RepaintThrottle *ReceiveCountRepaint;
    UdpSendTarget *ToolsTarget;
    SendToolsPanel *ToolsPanel = nullptr;
    // Bytes received since the page was last bound or cleared.
    qint64 ReceivedTotal = 0;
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
    // When a limit last held a reply back.
    qint64 LastHeldBackMs = -1000000;

    // The error entries written lately (code, detail), each with how many
    // times it came again since.
    QHash<std::pair<int, QString>, int> ErrorRepeats;
    int ErrorEntriesThisSecond = 0;
    int ErrorsUnwritten = 0;
    QTimer *ErrorRepeatTimer;
};
