#pragma once

#include "LinkPage.h"
#include "RelayShaping.h"
#include "ui_RelayPage.h"

#include <QHash>

#include <array>

class QSortFilterProxyModel;
class QTimer;
class Relay;
class RelayPairsModel;
enum class RelayLeg : quint8;
struct SocketError;
class TCustomWinSocket;
class TlsPage;

// The "转发" page: Kestrova between devices and their server. It listens
// on 本地端口 and connects each device that comes to 目标地址:目标端口; both
// directions of every pair are logged, each chunk from the leg it came
// from (设备→服务器 from the device's connection, 服务器→设备 from the
// target's), its pairs listed in "连接 (n)" and each direction made worse
// on purpose in "链路". Its controls come from RelayPage.ui. A peer is a
// pair by its number; the send tools send to its device.
class RelayPage final : public LinkPage, private Ui::RelayPage
{
    Q_OBJECT
    Q_DISABLE_COPY(RelayPage)

public:
    explicit RelayPage(QWidget *parent = nullptr);
    ~RelayPage() override;

    // As a person would: types the ports and the target into the page's
    // fields and clicks "开始". A page already forwarding is left as it is.
    void startRelay(quint16 localPort, const QString &targetHost, quint16 targetPort);
    // Sets a direction's delay and rate as the "链路" page's fields do.
    void setDelay(RelayDirection direction, int ms);
    void setRate(RelayDirection direction, qint64 bytesPerSecond);
    void deactivateSocket();

    Relay *relay() const { return PageRelay; }
    // The selected pairs' numbers, ascending.
    QList<quint64> SelectedPairs() const;

    // Control events.
    void BtnRelayStartClick();
    void BtnRelayClearClick();
    void EdtRelayASCIIChange();
    void EdtRelayHEXChange();
    void ShapingChange();
    // Actions of RelayPairsView.
    void PairsInjectClick(RelayDirection direction);
    void PairsDisconnectClick();
    void PairsResetClick();
    void PairsFilterClick();
    void PairsShowAllClick();
    void PairsCopyClick();

protected:
    // "TLS(设备)" and "TLS(目标)": TLS accepted from the devices, and
    // originated to the target, each leg with settings of its own.
    void addPagesAfterTools(QTabWidget &tabs) override;
    QList<PeerNumber> peers() const override;
    bool handTo(PeerNumber peer, const QByteArray &bytes) override;
    quint32 sourceOf(PeerNumber peer) override;
    qint64 queuedBytes(PeerNumber peer) const override;
    // Whether what is forwarded and injected is logged: 显示接收到的内容.
    bool recordsSent(const QByteArray &bytes) const override;
    bool recordsReceived() const override;

private:
    void RelayLegConnected(quint64 pair, RelayLeg leg, TCustomWinSocket *socket);
    void RelayLegDisconnected(quint64 pair, RelayLeg leg, TCustomWinSocket *socket);
    void RelayLegError(quint64 pair, RelayLeg leg, const SocketError &error);
    void RelayForwarded(quint64 pair, RelayDirection direction, const QByteArray &bytes);
    // The status while no pair is connected: what is forwarded where.
    void ShowForwarding();
    void ShowShaping();
    void UpdatePairsTitle();
    quint32 LegSource(quint64 pair, RelayLeg leg) const;
    QList<int> SelectedRows() const;

    Relay *PageRelay;
    RelayPairsModel *Pairs;
    QSortFilterProxyModel *SortedPairs;
    QTimer *PairsTitleTimer;
    TlsPage *DeviceTls = nullptr;
    TlsPage *TargetTls = nullptr;
    // The capture's source of each leg, by its pair.
    std::array<QHash<quint64, quint32>, 2> LegSources;
};
