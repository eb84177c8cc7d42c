/*
 * Runs one UDP socket from a page of controls: it binds and closes it, sends to a typed
 * destination, and records, echoes and passes on what arrives. Typed sends go through the Lookups
 * queue, which keeps their order, and end in HandDatagram, as echoes and replies to numbered peers
 * do. Received batches are numbered by Sources first, and those numbers then serve for recording,
 * reply limits and the tools. Errors meet in AppendErrorEntry, which a timer of one second keeps
 * from flooding the log. BoundAddress and LocalText are set on binding and read by the later
 * steps.
 */
#include "UdpPage.h"

#include "Alignment.h"
#include "AnsiText.h"
#include "Capture.h"
#include "EntryField.h"
#include "ErrorReport.h"
#include "InvalidPortMessage.h"
#include "LogView.h"
#include "MulticastPanel.h"
#include "PageCapture.h"
#include "PageLifetime.h"
#include "PortText.h"
#include "RtlConvert.h"
#include "SocketErrorEntry.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"
#include "TypedAddress.h"
#include "UdpSocket.h"
#include "UdpSourcesPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <netdb.h>

namespace {
const QString bindCaption = QStringLiteral("绑定");
const QString closeCaption = QStringLiteral("关闭");

QString destinationDetail(const SocketAddress &destination)
{
    return QStringLiteral("目的地址 %1").arg(destination.toString());
}
} // namespace

UdpPage::UdpPage(QWidget *parent) : LinkPage(parent), Sources(new UdpSourcesModel(this)), Lookups(this)
{
    setupUi(this);
    InstallAlignment(this);
    UdpSocket = new TUdpSocket(this);
    buildSkeleton({QStringLiteral("UdpCapture"), EdtUdpASCII, EdtUdpHEX, MemoUdpASCII, MemoUdpHEX, PageControlUdp,
                   QStringLiteral("UdpTools"), EdtUdpReceiveCount,
                   [label = LblUdpStatus](const QString &text) {
                       label->setText(text);
                       // A long reason is cut in the label; its whole text shows on hovering.
                       label->setToolTip(text);
                   },
                   // The UDP page's tools send without waiting for its writer.
                   false});
    ErrorRepeatTimer = new QTimer(this);
    UdpSocket->setObjectName(QStringLiteral("UdpSocket"));

    connect(EdtUdpASCII, &EntryField::textChanged, this, &UdpPage::EdtUdpASCIIChange);
    connect(EdtUdpHEX, &EntryField::textChanged, this, &UdpPage::EdtUdpHEXChange);
    connect(BtnUdpBind, &QPushButton::clicked, this, &UdpPage::BtnUdpBindClick);
    connect(BtnUdpSend, &QPushButton::clicked, this, &UdpPage::BtnUdpSendClick);
    sendsWith(BtnUdpSend);
    connect(BtnUdpClear, &QPushButton::clicked, this, &UdpPage::BtnUdpClearClick);

    // The socket's events: every one of them is bound here.
    connect(UdpSocket, &TUdpSocket::Received, this, &UdpPage::UdpSocketReceived);
    connect(UdpSocket, &TUdpSocket::Error, this, [this](const SocketError &Error, const SocketAddress &Peer) {
        RaiseSocketErrorEvent(Error, [this, &Peer](TErrorEvent ErrorEvent, int &ErrorCode) {
            UdpSocketError(Peer, ErrorEvent, ErrorCode);
        });
    });
    // A page whose writer has fallen behind reads nothing until it catches
    // up; meanwhile the system drops what does not fit, and says how many.
    connect(capture(), &Capture::caughtUp, this, [this] { UdpSocket->setReadingPaused(false); });

    // MayReplyTo takes its times from this clock. It is started once and runs on over closing and
    // binding again, so the times given to the reply limit do not jump back.
    ReplyClock.start();
    // This interval is the second that ErrorEntriesPerSecond counts in. The timer is not started
    // here: the first error does that.
    ErrorRepeatTimer->setInterval(1000);
    connect(ErrorRepeatTimer, &QTimer::timeout, this, &UdpPage::WriteErrorRepeats);

    connect(TabSheetUdpSources, &UdpSourcesPage::titleChanged, this, [this](const QString &title) {
        PageControlUdp->setTabText(PageControlUdp->indexOf(TabSheetUdpSources), title);
    });
    TabSheetUdpSources->listSourcesOf(*this);
}

// Out of line: the lookups' type is complete here.
UdpPage::~UdpPage()
{
    EndPageHandlers(*this);
}

// The button toggles, so a click on a page already bound would close it. Hence an active socket is
// left as it is, even when port differs from its own.
void UdpPage::bind(quint16 port)
{
    if (UdpSocket->Active())
        return;
    EdtUdpPort->setText(QString::number(port));
    BtnUdpBind->click();
}

void UdpPage::addMulticast()
{
    auto *panel = new MulticastPanel(
        *UdpSocket, [this](const QString &line) { MemoUdpASCII->appendLine(AnsiOfText(line)); }, PageControlUdp);
    panel->setObjectName(QStringLiteral("UdpMulticast"));
    connect(this, &UdpPage::Bound, panel, &MulticastPanel::bound);
    connect(this, &UdpPage::Closed, panel, &MulticastPanel::closed);
    PageControlUdp->addTab(panel, QStringLiteral("组播"));
}

void UdpPage::setEcho(bool on)
{
    CbUdpReply->setChecked(on);
}

void UdpPage::deactivateSocket()
{
    // Sends still waiting for a name belong to this binding and are cleared before the socket
    // closes, so that none is left over for the next one.
    Lookups.clear();
    UdpSocket->setActive(false);
}

// Opens or closes, whichever the socket's state calls for. The second half asks Active() afresh,
// so the controls follow what the socket has become and not what was asked of it. The port field
// is parsed only for opening: a bad text there does not keep the page from closing.
void UdpPage::BtnUdpBindClick()
{
    Guarded([this] {
        if (!UdpSocket->Active()) {
            const auto port = ParsePort(EdtUdpPort->text());
            if (!port) {
                ShowInvalidPortMessage();
                return;
            }
            UdpSocket->setPort(*port);
        }
        // Port 0 leaves the choice to the system. The field then gets the port really bound in
        // place of the typed 0.
        const bool portPickedBySystem = UdpSocket->Port() == 0;
        if (UdpSocket->Active())
            deactivateSocket();
        else
            ThrowSocketFailure(UdpSocket->setActive(true));
        if (UdpSocket->Active()) {
            BtnUdpBind->setText(closeCaption);
            BtnUdpSend->setEnabled(true);
            if (portPickedBySystem)
                EdtUdpPort->setText(IntToStr(UdpSocket->LocalPort()));
            const SocketAddress local = UdpSocket->LocalAddress();
            // Later steps read these copies: sourceOfAddress the text, SendToLookedUp the address
            // family and MayReplyTo the port. They are set before Bound is emitted, so its
            // receivers find them up to date.
            LocalText = local.toString();
            BoundAddress = local;
            // Those heard before were heard by the last binding.
            Sources->clear();
            log().SetStatus(QStringLiteral("已绑定 ") + LocalText);
            emit Bound();
        } else {
            BtnUdpBind->setText(bindCaption);
            BtnUdpSend->setEnabled(false);
            log().SetStatus(QString());
            linkStopped(QStringLiteral("已停止：端口已关闭"));
            emit Closed();
        }
        // Takes back the base that the clear button may have set, so that the field shows the
        // socket's own count.
        DroppedBefore = 0;
        setReceivedTotal(0);
        ShowDropCount();
    });
}

void UdpPage::BtnUdpSendClick()
{
    Guarded([this] {
        const QByteArray bytes = UdpSendBytes();
        if (!UdpSocket->Active())
            return;
        // Checked here only for the message box. SendToTypedDestination parses the port again and
        // merely reports false, as the tools' sends also come through it.
        if (!ParsePort(EdtUdpRemotePort->text())) {
            ShowInvalidPortMessage();
            return;
        }
        SendToTypedDestination(bytes);
    });
}

// Tells done, when there is one, whether the datagram was handed to the socket: at once when the
// send is refused here, otherwise from the queued callback. An empty done is allowed.
void UdpPage::SendToTypedDestination(const QByteArray &bytes, const SendTarget::SendDone &done)
{
    // Holds done by reference and so serves only within this call. The queued callback, which may
    // run later, keeps copies of done, the bytes and the port.
    const auto settle = [&done](bool sent) {
        if (done)
            done(sent);
    };
    const auto port = ParsePort(EdtUdpRemotePort->text());
    if (!UdpSocket->Active() || !port) {
        settle(false);
        return;
    }
    const QString address = EdtUdpRemoteAddress->text();
    if (address.isEmpty()) {
        AppendErrorEntry(kEmptyAddressCode, QString());
        settle(false);
        return;
    }
    // An address needs no lookup, but waits its turn behind names that do.
    const std::optional<SocketAddress> typed = TypedAddressOf(address, quint16(*port));
    const QString name = typed ? QString() : address;
    const bool queued =
        Lookups.after(name, [this, typed, name, port = quint16(*port), bytes, done](const HostLookupResult &result) {
            GuardedSocketEvent([&] {
                const bool sent = typed ? SendDatagram(*typed, bytes) : SendToLookedUp(name, result, port, bytes);
                if (done)
                    done(sent);
            });
        });
    // A full queue refuses the datagram and does not call back, so the entry and the answer to
    // done are given here.
    if (!queued) {
        AppendErrorEntry(ENOBUFS,
                         QStringLiteral("目的地址 %1:%2（等待解析主机名的数据报已有 %3 个）")
                             .arg(address)
                             .arg(*port)
                             .arg(OrderedLookups::MostWaiting));
        settle(false);
    }
}

bool UdpPage::SendToLookedUp(const QString &name, const HostLookupResult &result, quint16 port, const QByteArray &bytes)
{
    if (result.code != 0 || result.addresses.isEmpty()) {
        // A name without a single address is as good as unknown.
        const int code = result.code != 0 ? result.code : EAI_NONAME;
        const QString text = result.code != 0 ? result.text : ResolverErrorText(EAI_NONAME);
        const SocketError failure = SocketError::lookupFailed(name, code, text);
        AppendErrorEntry(failure.code, failure.detail);
        return false;
    }
    // An IPv4-only socket takes the name's first IPv4 address.
    SocketAddress destination = result.addresses.constFirst();
    // With an IPv6 address first and an IPv4 one second, a page bound to IPv4 takes the second.
    // When the name has no IPv4 address the first one stays, and the send is tried with it.
    if (BoundAddress.isIPv4()) {
        for (const SocketAddress &address : result.addresses) {
            if (address.isIPv4()) {
                destination = address;
                break;
            }
        }
    }
    // The port is the one typed when the send was queued, whatever the field says by now.
    return SendDatagram(destination.withPort(port), bytes);
}

bool UdpPage::SendDatagram(const SocketAddress &destination, const QByteArray &bytes)
{
    if (!HandDatagram(destination, bytes))
        return false;
    // Only peers heard from are numbered: a destination that is not one is
    // recorded by its address alone, and only while the page records.
    if (const std::optional<PeerNumber> peer = Sources->peers().find(destination))
        recordSent(*peer, bytes);
    else if (recordsSent(bytes))
        capture()->append(bytes, Capture::Kind::Sent, sourceOfAddress(destination));
    return true;
}

// Hands over and reports a failure, but records nothing: SendDatagram and the echo do that
// themselves, and only after true, so a refused datagram is not recorded as sent.
bool UdpPage::HandDatagram(const SocketAddress &destination, const QByteArray &bytes)
{
    if (const std::optional<SocketError> failure = UdpSocket->SendTo(destination, bytes)) {
        AppendErrorEntry(failure->code, destinationDetail(destination));
        return false;
    }
    return true;
}

bool UdpPage::handTo(PeerNumber peer, const QByteArray &bytes)
{
    const SocketAddress *address = Sources->peers().addressOf(peer);
    return UdpSocket->Active() && address && HandDatagram(*address, bytes);
}

// Source 0 means that the peer has none yet. The first call asks the capture for one and stores it
// with the peer, which spares later calls building the address text. An unknown peer gives 0.
quint32 UdpPage::sourceOf(PeerNumber peer)
{
    PeerRegistry &peers = Sources->peers();
    quint32 source = peers.sourceOf(peer);
    const SocketAddress *address = peers.addressOf(peer);
    if (source == 0 && address) {
        source = sourceOfAddress(*address);
        peers.setSourceOf(peer, source);
    }
    return source;
}

quint32 UdpPage::sourceOfAddress(const SocketAddress &address)
{
    return capture()->sourceId(address.toString(), LocalText, Capture::Transport::Udp);
}

QString UdpPage::peerText(PeerNumber peer) const
{
    const SocketAddress *address = Sources->peers().addressOf(peer);
    return address ? address->toString() : QString();
}

bool UdpPage::recordsSent(const QByteArray &) const
{
    return CbUdpShowReceiveData->isChecked();
}

bool UdpPage::recordsReceived() const
{
    return CbUdpShowReceiveData->isChecked();
}

// Nothing is counted as waiting for a peer that can be reached, hence 0. The value -1 says that
// the page is closed or the peer unknown.
qint64 UdpPage::queuedBytes(PeerNumber peer) const
{
    return UdpSocket->Active() && Sources->peers().addressOf(peer) ? 0 : -1;
}

// Looks at the socket and the port only. An empty address still passes and becomes an error entry
// when the send is tried.
bool UdpPage::canSend() const
{
    return UdpSocket->Active() && ParsePort(EdtUdpRemotePort->text()).has_value();
}

// For this page "all" is the one typed destination.
void UdpPage::sendToAllThen(const QByteArray &bytes, const SendTarget::SendDone &done)
{
    SendToTypedDestination(bytes, done);
}

// Asks the same check as the echo, so both draw on one ReplyLimit.
bool UdpPage::mayReplyTo(PeerNumber peer)
{
    const SocketAddress *address = Sources->peers().addressOf(peer);
    return address && MayReplyTo(*address, peer);
}

bool UdpPage::MayReplyTo(const SocketAddress &peer, SendTarget::Peer number)
{
    // A datagram from the page's own port would be answered by itself, and
    // that answer again, for ever. The port is compared first: the
    // machine's addresses cost a look-up now and then.
    if (peer.port() == BoundAddress.port() && OwnAddresses.contains(peer))
        return false;
    const qint64 now = ReplyClock.elapsed();
    // Asked only after the check for the page's own address, so a datagram from itself takes
    // nothing from the limit.
    const ReplyRate::Verdict verdict = ReplyLimit.admit(number, now);
    if (verdict == ReplyRate::Verdict::Allowed)
        return true;
    // Said once for a run of replies held back: a second without any ends it.
    if (HeldBack.startsRun(now)) {
        const QString line = verdict == ReplyRate::Verdict::PeerLimit
            ? QStringLiteral("回送与自动回复已限速：对 %1 每秒超过 %2 次，超出的不回送")
                  .arg(peer.toString())
                  .arg(RepliesPerSecondToOnePeer)
            : QStringLiteral("回送与自动回复已限速：每秒超过 %1 次，超出的不回送").arg(RepliesPerSecond);
        MemoUdpASCII->appendLine(AnsiOfText(line));
    }
    return false;
}

void UdpPage::BtnUdpClearClick()
{
    Guarded([this] {
        MemoUdpHEX->clear();
        MemoUdpASCII->clear();
        TabSheetUdpSources->clearCounters();
        setReceivedTotal(0);
        DroppedBefore = UdpSocket->DroppedDatagrams();
        ShowDropCount();
        // The counts belong to entries just cleared from the log. Left in place, they would bring
        // lines about repeats of an error no longer shown.
        ErrorRepeats.clear();
        ErrorEntriesThisSecond = 0;
        ErrorsUnwritten = 0;
        ErrorRepeatTimer->stop();
    });
}

void UdpPage::UdpSocketReceived(const QList<UdpDatagram> &Datagrams)
{
    GuardedSocketEvent([this, &Datagrams] {
        qint64 total = receivedTotal();
        // Gives one number for each datagram, in the same order, which the loop relies on when it
        // takes peers.at(i).
        const QList<PeerNumber> peers = Sources->received(Datagrams);
        for (qsizetype i = 0; i < Datagrams.size(); ++i) {
            const UdpDatagram &datagram = Datagrams.at(i);
            total += datagram.bytes.size();
            const PeerNumber peer = peers.at(i);
            // With NewestPeer at 2, datagrams from peers 1, 3 and 3 give one note: 1 is known, the
            // first 3 raises NewestPeer, and the second is no longer larger.
            if (peer > NewestPeer) {
                // Numbers are given in turn: a larger one is a peer not met before.
                NewestPeer = peer;
                log().NoteConnectionEvent(
                    QStringLiteral("新来源 %1，本地端口 %2").arg(datagram.peer.toString()).arg(UdpSocket->LocalPort()));
            }
            // Pausing stops further reading only. The rest of this batch is already in memory and
            // is still recorded, echoed and passed on.
            if (recordReceived(peer, datagram.bytes))
                UdpSocket->setReadingPaused(true);
            // The order matters: MayReplyTo uses up the limit and may write a line, so it is asked
            // only with the echo switched on, and the echo is recorded only once handed over.
            if (CbUdpReply->isChecked() && MayReplyTo(datagram.peer, peer)
                && HandDatagram(datagram.peer, datagram.bytes))
                recordSent(peer, datagram.bytes);
            toolsReceived(peer, datagram.bytes);
        }
        // Shown once a batch: a field's text costs more than a small datagram.
        setReceivedTotal(total);
        ShowDropCount();
    });
}

void UdpPage::UdpSocketError(const SocketAddress &Peer, TErrorEvent ErrorEvent, int &ErrorCode)
{
    GuardedSocketEvent([this, &Peer, ErrorEvent, &ErrorCode] {
        QString detail;
        // Send errors get the same wording as in HandDatagram. As the detail is part of the key in
        // AppendErrorEntry, a failure met either way counts as the same error.
        if (!Peer.isNull())
            detail =
                ErrorEvent == eeSend ? destinationDetail(Peer) : QStringLiteral("来源地址 %1").arg(Peer.toString());
        AppendErrorEntry(ErrorCode, detail);
        // Cleared through the reference for the code that raised the event, and only after the
        // entry has used it.
        ErrorCode = 0;
    });
}

void UdpPage::AppendErrorEntry(int code, const QString &detail)
{
    // An error is the same when code and detail both match. Five equal ones within a second give
    // one entry and a count of 4, which WriteErrorRepeats writes as one line. A new error beyond
    // ErrorEntriesPerSecond is only added to ErrorsUnwritten.
    const auto written = ErrorRepeats.find({code, detail});
    if (written != ErrorRepeats.end())
        ++*written;
    else if (ErrorEntriesThisSecond >= ErrorEntriesPerSecond)
        ++ErrorsUnwritten;
    else {
        AppendSocketErrorEntry(*MemoUdpASCII, code, detail);
        ErrorRepeats.insert({code, detail}, 0);
        ++ErrorEntriesThisSecond;
    }
    // A running timer is not restarted, or errors coming without a pause would put off the summary
    // for ever.
    if (!ErrorRepeatTimer->isActive())
        ErrorRepeatTimer->start();
}

void UdpPage::WriteErrorRepeats()
{
    // An error that came again this second is counted in one line; one that
    // did not is over, and its next time is an entry of its own again.
    for (auto it = ErrorRepeats.begin(); it != ErrorRepeats.end();) {
        if (it.value() == 0) {
            it = ErrorRepeats.erase(it);
            continue;
        }
        const QString detail = it.key().second.isEmpty() ? QString() : u' ' + it.key().second;
        // The detail is filled in last, so that a "%" with a digit in it is not taken for a place
        // to fill.
        MemoUdpASCII->appendLine(AnsiOfText(
            QStringLiteral("（同一错误又发生 %1 次：Code=%2%3）").arg(it.value()).arg(it.key().first).arg(detail)));
        // The key stays with a count of 0 for one more second. If the error comes again it is only
        // counted; if not, the next tick erases it.
        it.value() = 0;
        ++it;
    }
    if (ErrorsUnwritten > 0)
        MemoUdpASCII->appendLine(AnsiOfText(QStringLiteral("（另有 %1 个错误未逐条记录）").arg(ErrorsUnwritten)));
    ErrorsUnwritten = 0;
    // Errors carried over as repeats use none of the new second's entries.
    ErrorEntriesThisSecond = 0;
    if (ErrorRepeats.isEmpty())
        ErrorRepeatTimer->stop();
}

QByteArray UdpPage::UdpSendBytes() const
{
    // The hex field is what gets sent. Typed text reaches it through EdtUdpASCIIChange.
    return hexFieldBytes();
}

void UdpPage::ShowDropCount()
{
    // With 120 dropped when the page was cleared and 125 now, the field shows 5.
    const QString text = QString::number(UdpSocket->DroppedDatagrams() - DroppedBefore);
    // Runs for each received batch, so an unchanged number is not set again.
    if (EdtUdpDropCount->text() != text)
        EdtUdpDropCount->setText(text);
}

void UdpPage::EdtUdpASCIIChange()
{
    Guarded([this] { convertTextToHex(); });
}

void UdpPage::EdtUdpHEXChange()
{
    Guarded([this] { convertHexToText(); });
}
