#include "RelayPage.h"

#include "Alignment.h"
#include "Capture.h"
#include "CaptureTlsTap.h"
#include "CustomWinSocket.h"
#include "EntryField.h"
#include "ErrorReport.h"
#include "FittedColumnsHeader.h"
#include "InvalidPortMessage.h"
#include "LogView.h"
#include "PageCapture.h"
#include "PageLifetime.h"
#include "PortText.h"
#include "Relay.h"
#include "RelayPairsModel.h"
#include "SocketErrorEntry.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"
#include "TlsPage.h"
#include "ViewActions.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace {
const QString startCaption = QStringLiteral("开始");
const QString stopCaption = QStringLiteral("停止");
const QString filterMark = QStringLiteral(" ·筛选");

int legIndex(RelayLeg leg)
{
    return int(leg);
}

// What a direction's shaping is, as the page shows it while it is not neutral.
QString shapingText(const QString &direction, const RelayShaping &shaping)
{
    QStringList parts{direction};
    if (shaping.delayMs > 0)
        parts.append(QStringLiteral("延迟%1ms").arg(shaping.delayMs));
    if (shaping.bytesPerSecond > 0)
        parts.append(QStringLiteral("%1B/s").arg(shaping.bytesPerSecond));
    if (shaping.paused)
        parts.append(QStringLiteral("暂停"));
    return parts.join(QLatin1Char(' '));
}
} // namespace

RelayPage::RelayPage(QWidget *parent) : LinkPage(parent)
{
    setupUi(this);
    InstallAlignment(this);
    PageRelay = new Relay(this);
    PageRelay->setObjectName(QStringLiteral("PageRelay"));
    buildSkeleton({QStringLiteral("RelayCapture"), EdtRelayASCII, EdtRelayHEX, MemoRelayASCII, MemoRelayHEX,
                   PageControlRelay, QStringLiteral("RelayTools"), EdtRelayReceiveCount,
                   [label = LblRelayStatus](const QString &text) {
                       label->setText(text);
                       // A long status is cut in the label; its whole text shows on hovering.
                       label->setToolTip(text);
                   }});

    // Every chunk here goes one way or the other: its mark shows whichever
    // switches are on.
    MemoRelayASCII->showDirectionAlways();
    MemoRelayHEX->showDirectionAlways();

    connect(EdtRelayASCII, &EntryField::textChanged, this, &RelayPage::EdtRelayASCIIChange);
    connect(EdtRelayHEX, &EntryField::textChanged, this, &RelayPage::EdtRelayHEXChange);
    connect(BtnRelayStart, &QPushButton::clicked, this, &RelayPage::BtnRelayStartClick);
    connect(BtnRelayClear, &QPushButton::clicked, this, &RelayPage::BtnRelayClearClick);
    for (QSpinBox *box : {SpnRelayToServerDelay, SpnRelayToServerRate, SpnRelayToDeviceDelay, SpnRelayToDeviceRate})
        connect(box, &QSpinBox::valueChanged, this, &RelayPage::ShapingChange);
    for (QPushButton *button : {BtnRelayToServerPause, BtnRelayToDevicePause}) {
        connect(button, &QPushButton::toggled, this, [this, button](bool paused) {
            button->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
            ShapingChange();
        });
    }

    connect(PageRelay, &Relay::LegConnected, this, &RelayPage::RelayLegConnected);
    connect(PageRelay, &Relay::LegDisconnected, this, &RelayPage::RelayLegDisconnected);
    connect(PageRelay, &Relay::LegError, this, &RelayPage::RelayLegError);
    connect(PageRelay, &Relay::Forwarded, this, &RelayPage::RelayForwarded);
    connect(PageRelay, &Relay::PairsDropping, this, [this] {
        for (const auto &sources : LegSources) {
            for (const quint32 source : sources)
                log().Dropped(source);
        }
        for (auto &sources : LegSources)
            sources.clear();
    });
    // A page whose writer has fallen behind reads nothing until it catches up.
    connect(capture(), &Capture::caughtUp, this, [this] { PageRelay->setReadingPaused(false); });

    Pairs = new RelayPairsModel(PageRelay, this);
    SortedPairs = new QSortFilterProxyModel(this);
    SortedPairs->setSourceModel(Pairs);
    SortedPairs->setSortRole(RelayPairsModel::SortRole);
    new FittedColumnsHeader(RelayPairsView);
    RelayPairsView->setModel(SortedPairs);
    RelayPairsView->verticalHeader()->hide();
    RelayPairsView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    RelayPairsView->verticalHeader()->setDefaultSectionSize(RelayPairsView->fontMetrics().height() + 4);
    RelayPairsView->setSortingEnabled(true);
    RelayPairsView->sortByColumn(RelayPairsModel::NumberColumn, Qt::AscendingOrder);
    const auto bind = [this](QAction *action, auto handler) { connect(action, &QAction::triggered, this, handler); };
    bind(AddViewAction(RelayPairsView, QStringLiteral("发往设备"), QKeySequence(Qt::CTRL | Qt::Key_Return)),
         [this] { PairsInjectClick(RelayDirection::ToDevice); });
    bind(AddViewAction(RelayPairsView, QStringLiteral("发往服务器"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return)),
         [this] { PairsInjectClick(RelayDirection::ToServer); });
    AddViewSeparator(RelayPairsView);
    bind(AddViewAction(RelayPairsView, QStringLiteral("断开所选"), QKeySequence(Qt::Key_Delete)),
         &RelayPage::PairsDisconnectClick);
    bind(AddViewAction(RelayPairsView, QStringLiteral("断开并重置"), QKeySequence(Qt::SHIFT | Qt::Key_Delete)),
         &RelayPage::PairsResetClick);
    AddViewSeparator(RelayPairsView);
    bind(AddViewAction(RelayPairsView, QStringLiteral("只看所选"), QKeySequence()), &RelayPage::PairsFilterClick);
    bind(AddViewAction(RelayPairsView, QStringLiteral("显示全部"), QKeySequence()), &RelayPage::PairsShowAllClick);
    AddViewSeparator(RelayPairsView);
    bind(AddViewAction(RelayPairsView, QStringLiteral("复制"), QKeySequence::Copy), &RelayPage::PairsCopyClick);

    // Pairs come and go in bursts; the tab's title follows at most every so often.
    PairsTitleTimer = new QTimer(this);
    PairsTitleTimer->setSingleShot(true);
    PairsTitleTimer->setInterval(RelayPairsModel::RefreshMs);
    connect(PairsTitleTimer, &QTimer::timeout, this, &RelayPage::UpdatePairsTitle);
    const auto titleLater = [this] {
        if (!PairsTitleTimer->isActive())
            PairsTitleTimer->start();
    };
    connect(Pairs, &QAbstractItemModel::rowsInserted, this, titleLater);
    connect(Pairs, &QAbstractItemModel::rowsRemoved, this, titleLater);
    connect(Pairs, &QAbstractItemModel::modelReset, this, titleLater);
}

RelayPage::~RelayPage()
{
    EndPageHandlers(*this);
}

void RelayPage::addPagesAfterTools(QTabWidget &tabs)
{
    DeviceTls = new TlsPage(TlsRole::Server, QStringLiteral("RelayDevice"));
    tabs.addTab(DeviceTls, QStringLiteral("TLS(设备)"));
    TargetTls = new TlsPage(TlsRole::Client, QStringLiteral("RelayTarget"));
    tabs.addTab(TargetTls, QStringLiteral("TLS(目标)"));
}

void RelayPage::startRelay(quint16 localPort, const QString &targetHost, quint16 targetPort)
{
    if (PageRelay->Active())
        return;
    EdtRelayPort->setText(QString::number(localPort));
    EdtRelayTargetAddress->setText(targetHost);
    EdtRelayTargetPort->setText(QString::number(targetPort));
    BtnRelayStart->click();
}

void RelayPage::setDelay(RelayDirection direction, int ms)
{
    (direction == RelayDirection::ToServer ? SpnRelayToServerDelay : SpnRelayToDeviceDelay)->setValue(ms);
}

void RelayPage::setRate(RelayDirection direction, qint64 bytesPerSecond)
{
    (direction == RelayDirection::ToServer ? SpnRelayToServerRate : SpnRelayToDeviceRate)
        ->setValue(int(std::min<qint64>(bytesPerSecond, SpnRelayToServerRate->maximum())));
}

void RelayPage::deactivateSocket()
{
    PageRelay->setActive(false);
}

void RelayPage::BtnRelayStartClick()
{
    Guarded([this] {
        if (PageRelay->Active()) {
            linkStopped(QStringLiteral("已停止：转发已停止"));
            PageRelay->setActive(false);
            BtnRelayStart->setText(startCaption);
            log().SetStatus(QString());
            setReceivedTotal(0);
            return;
        }
        const auto port = ParsePort(EdtRelayPort->text());
        const auto targetPort = ParsePort(EdtRelayTargetPort->text());
        const auto targetLocalPort = ParsePort(EdtRelayLocalPort->text());
        if (!port || !targetPort || !targetLocalPort) {
            ShowInvalidPortMessage();
            return;
        }
        ClientSocketOptions targetOptions;
        targetOptions.localAddress = EdtRelayLocalAddress->text().trimmed();
        targetOptions.localPort = quint16(*targetLocalPort);
        PageRelay->setTargetOptions(targetOptions);
        // Each leg's TLS, its records and secrets kept beside what it carries.
        const auto transportsOf = [this](TlsPage *tls) {
            // Logging off keeps neither the decrypted bytes nor their records.
            return tls ? tls->transportFactory(CaptureTlsTaps(
                       capture(), {}, [page = QPointer(this)] { return page && page->recordsReceived(); }))
                       : std::optional<TransportFactory>(TransportFactory());
        };
        const std::optional<TransportFactory> deviceTransports = transportsOf(DeviceTls);
        if (!deviceTransports)
            return;
        const std::optional<TransportFactory> targetTransports = transportsOf(TargetTls);
        if (!targetTransports)
            return;
        PageRelay->setDeviceTransportFactory(*deviceTransports);
        PageRelay->setTargetTransportFactory(*targetTransports);
        PageRelay->setLocalPort(*port);
        PageRelay->setTarget(EdtRelayTargetAddress->text().trimmed(), *targetPort);
        ThrowSocketFailure(PageRelay->setActive(true));
        BtnRelayStart->setText(stopCaption);
        if (*port == 0)
            EdtRelayPort->setText(QString::number(PageRelay->LocalPort()));
        ShowForwarding();
        setReceivedTotal(0);
    });
}

void RelayPage::BtnRelayClearClick()
{
    Guarded([this] {
        MemoRelayHEX->clear();
        MemoRelayASCII->clear();
        setReceivedTotal(0);
    });
}

void RelayPage::EdtRelayASCIIChange()
{
    Guarded([this] { convertTextToHex(); });
}

void RelayPage::EdtRelayHEXChange()
{
    Guarded([this] { convertHexToText(); });
}

void RelayPage::ShapingChange()
{
    Guarded([this] {
        PageRelay->setShaping(
            RelayDirection::ToServer,
            {SpnRelayToServerDelay->value(), SpnRelayToServerRate->value(), BtnRelayToServerPause->isChecked()});
        PageRelay->setShaping(
            RelayDirection::ToDevice,
            {SpnRelayToDeviceDelay->value(), SpnRelayToDeviceRate->value(), BtnRelayToDevicePause->isChecked()});
        ShowShaping();
    });
}

void RelayPage::ShowForwarding()
{
    log().SetStatus(PageRelay->Active()
                        ? QStringLiteral("正在转发 %1 → %2").arg(PageRelay->LocalPort()).arg(PageRelay->TargetText())
                        : QString());
}

void RelayPage::ShowShaping()
{
    QStringList shown;
    const RelayShaping &toServer = PageRelay->shaping(RelayDirection::ToServer);
    const RelayShaping &toDevice = PageRelay->shaping(RelayDirection::ToDevice);
    if (!toServer.neutral())
        shown.append(shapingText(QStringLiteral("设备→服务器"), toServer));
    if (!toDevice.neutral())
        shown.append(shapingText(QStringLiteral("服务器→设备"), toDevice));
    LblRelayShaping->setText(shown.join(QStringLiteral("；")));
    LblRelayShaping->setToolTip(LblRelayShaping->text());
    // The settings are spelled out on "链路"; its title says, whichever
    // inner page shows, that the link is being made worse.
    PageControlRelay->setTabText(PageControlRelay->indexOf(TabSheetRelayLink),
                                 shown.isEmpty() ? QStringLiteral("链路") : QStringLiteral("链路 ·已调整"));
    PageControlRelay->setTabToolTip(PageControlRelay->indexOf(TabSheetRelayLink), LblRelayShaping->text());
}

void RelayPage::RelayLegConnected(quint64 pair, RelayLeg leg, TCustomWinSocket *socket)
{
    GuardedSocketEvent([this, pair, leg, socket] {
        const quint32 source = log().Connected(socket->Event());
        LegSources[legIndex(leg)].insert(pair, source);
        // A TLS leg's handshake is over by its connect event: its row says what it negotiated.
        if (TlsPage *tls = leg == RelayLeg::Device ? DeviceTls : TargetTls; tls) {
            if (const auto info = tls->takeHandshakeOf(socket->Event().peer))
                PageRelay->setLegTls(pair, leg, info->version);
        }
        // The target's leg is this end's connection: its export opens from here.
        if (leg == RelayLeg::Target)
            capture()->setOpenedHere(source);
        // What each leg sends is one direction: → 设备→服务器, ← 服务器→设备.
        capture()->setReceivedMark(source, leg == RelayLeg::Device ? QChar(0x2192) : QChar(0x2190));
        if (leg == RelayLeg::Device) {
            connect(socket, &TCustomWinSocket::queueDrained, this, [this, pair] { peerDrained(pair); });
            connect(
                socket, &QObject::destroyed, this, [this, pair] { peerDrained(pair); }, Qt::QueuedConnection);
        }
    });
}

void RelayPage::RelayLegDisconnected(quint64 pair, RelayLeg leg, TCustomWinSocket *socket)
{
    GuardedSocketEvent([this, pair, leg, socket] {
        log().Disconnected(socket->Event(), LegSources[legIndex(leg)].take(pair));
        if (leg == RelayLeg::Device)
            peerDrained(pair);
        if (PageRelay->PairCount() <= 1 && LegSources[0].isEmpty())
            ShowForwarding();
    });
}

void RelayPage::RelayLegError(quint64, RelayLeg, const SocketError &error)
{
    GuardedSocketEvent([this, &error] { AppendSocketErrorEntry(*MemoRelayASCII, error.code, error.detail); });
}

void RelayPage::RelayForwarded(quint64 pair, RelayDirection direction, const QByteArray &bytes)
{
    GuardedSocketEvent([this, pair, direction, &bytes] {
        // Each chunk is logged as received from the leg it came from.
        const RelayLeg from = direction == RelayDirection::ToServer ? RelayLeg::Device : RelayLeg::Target;
        setReceivedTotal(receivedTotal() + bytes.size());
        if (recordsReceived() && capture()->append(bytes, Capture::Kind::Received, LegSource(pair, from))
            && capture()->isBehind())
            PageRelay->setReadingPaused(true);
        if (direction == RelayDirection::ToServer)
            toolsReceived(pair, bytes);
    });
}

quint32 RelayPage::LegSource(quint64 pair, RelayLeg leg) const
{
    return LegSources[legIndex(leg)].value(pair);
}

QList<LinkPage::PeerNumber> RelayPage::peers() const
{
    QList<PeerNumber> all;
    for (const quint64 pair : PageRelay->Pairs()) {
        if (PageRelay->Leg(pair, RelayLeg::Device))
            all.append(pair);
    }
    return all;
}

bool RelayPage::handTo(PeerNumber peer, const QByteArray &bytes)
{
    return PageRelay->Inject(peer, RelayDirection::ToDevice, bytes);
}

quint32 RelayPage::sourceOf(PeerNumber peer)
{
    return LegSource(peer, RelayLeg::Device);
}

bool RelayPage::recordsSent(const QByteArray &bytes) const
{
    return !bytes.isEmpty() && CbRelayShowReceiveData->isChecked();
}

bool RelayPage::recordsReceived() const
{
    return CbRelayShowReceiveData->isChecked();
}

qint64 RelayPage::queuedBytes(PeerNumber peer) const
{
    const TCustomWinSocket *device = PageRelay->Leg(peer, RelayLeg::Device);
    return device ? device->BytesQueued() : -1;
}

QList<int> RelayPage::SelectedRows() const
{
    QList<int> rows;
    const QModelIndexList selected = RelayPairsView->selectionModel()->selectedRows();
    rows.reserve(selected.size());
    for (const QModelIndex &index : selected)
        rows.append(SortedPairs->mapToSource(index).row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<quint64> RelayPage::SelectedPairs() const
{
    QList<quint64> numbers;
    for (const int row : SelectedRows()) {
        if (const quint64 number = Pairs->pairAt(row))
            numbers.append(number);
    }
    return numbers;
}

void RelayPage::PairsInjectClick(RelayDirection direction)
{
    Guarded([this, direction] {
        const QByteArray bytes = hexFieldBytes();
        // Recorded as sent on the leg it went out of.
        const RelayLeg to = direction == RelayDirection::ToServer ? RelayLeg::Target : RelayLeg::Device;
        for (const quint64 pair : SelectedPairs()) {
            if (PageRelay->Inject(pair, direction, bytes) && recordsSent(bytes))
                capture()->append(bytes, Capture::Kind::Sent, LegSource(pair, to));
        }
    });
}

void RelayPage::PairsDisconnectClick()
{
    Guarded([this] {
        for (const quint64 pair : SelectedPairs())
            PageRelay->Disconnect(pair);
    });
}

void RelayPage::PairsResetClick()
{
    Guarded([this] {
        for (const quint64 pair : SelectedPairs())
            PageRelay->ResetPair(pair);
    });
}

void RelayPage::PairsFilterClick()
{
    Guarded([this] {
        // A pair's chunks come from its device's connection and from its
        // target's, which every pair shares the address of: that one is
        // named with its own end.
        QSet<QString> sources;
        for (const quint64 pair : SelectedPairs()) {
            if (const auto values = PageRelay->PairValues(pair))
                sources.insert(values->device.toString());
            if (const quint32 target = LegSource(pair, RelayLeg::Target))
                sources.insert(
                    Capture::oneSourceText(capture()->sourceText(target), capture()->sourceLocalText(target)));
        }
        MemoRelayASCII->setSourceFilter(sources);
        MemoRelayHEX->setSourceFilter(sources);
        UpdatePairsTitle();
    });
}

void RelayPage::PairsShowAllClick()
{
    Guarded([this] {
        MemoRelayASCII->setSourceFilter({});
        MemoRelayHEX->setSourceFilter({});
        UpdatePairsTitle();
    });
}

void RelayPage::PairsCopyClick()
{
    Guarded([this] {
        QList<int> rows;
        QModelIndexList selected = RelayPairsView->selectionModel()->selectedRows();
        std::sort(selected.begin(), selected.end(),
                  [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
        for (const QModelIndex &index : std::as_const(selected))
            rows.append(SortedPairs->mapToSource(index).row());
        if (!rows.isEmpty())
            QGuiApplication::clipboard()->setText(Pairs->rowsText(rows));
    });
}

void RelayPage::UpdatePairsTitle()
{
    const bool filtered = !MemoRelayASCII->sourceFilter().isEmpty();
    PageControlRelay->setTabText(PageControlRelay->indexOf(TabSheetRelayPairs),
                                 QStringLiteral("连接 (%1)").arg(Pairs->pairCount())
                                     + (filtered ? filterMark : QString()));
}
