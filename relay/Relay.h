#pragma once

#include "ByteTransport.h"
#include "ClientSocket.h"
#include "ConnectionEvent.h"
#include "HostLookup.h"
#include "RelayShaping.h"
#include "SendBudget.h"
#include "SocketAddress.h"
#include "SocketError.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

class SocketLoop;
class TClientSocket;
class TCustomWinSocket;
class TServerSocket;

// One end of a pair: the device's connection to us, or ours to the target.
enum class RelayLeg : quint8 {
    Device = 0,
    Target = 1,
};

// Where a pair stands, as its list shows it.
enum class RelayPairStage : quint8 {
    Connecting, // the device is connected, the target's leg not yet
    Connected,
    HalfClosed, // one direction has ended, the other still carries bytes
    Closed,
};

// A pair's values at one moment, for its row in the list.
struct RelayPairValues
{
    quint64 number = 0;
    SocketAddress device;
    quint16 targetLocalPort = 0;
    QDateTime connectTime;
    std::array<qint64, 2> forwarded{}; // by RelayDirection
    std::array<qint64, 2> queued{}; // held here and queued for the far side
    RelayPairStage stage = RelayPairStage::Connecting;
    // Each leg's TLS version ("TLSv1.3"), by RelayLeg; empty while it is plain.
    std::array<QString, 2> tls;
};

/* Kestrova between a device and its server. A listener on every local
   address takes devices; each one gets its own connection to the target,
   made when it connects, and the two legs make a pair, numbered from 1 by
   the order of acceptance. Bytes go both ways as they come, unchanged and
   in order; a half close on one leg is passed on as a half close, a reset
   as a reset, and a target that cannot be reached closes the device's leg.

   Backpressure, not memory: one direction of one pair holds at most about
   PairBound (what waits here for its delay, rate or pause, and what the far
   side's queue holds) before its source is no longer read, and what waits
   here counts in the thread's SendBudget with every queue, so that all
   pairs together keep to one limit as the echo does.

   The shaping of each direction applies to every pair at once: a delay
   after which each chunk is forwarded, a rate, and a pause; order is kept.
   Costs: a chunk forwarded straight costs one receive and one send; the
   shaping's timer visits only the pairs that hold bytes. */
class Relay final : public QObject, private SendBudget::Waiter
{
    Q_OBJECT
    Q_DISABLE_COPY(Relay)

public:
    // What one direction of one pair may hold before its source waits.
    static constexpr qint64 PairBound = 1024 * 1024;

    explicit Relay(QObject *parent = nullptr);
    ~Relay() override;

    // The port listened on; 0 lets the system pick one. Read at start.
    void setLocalPort(int port) { m_localPort = port; }
    quint16 LocalPort() const;
    // The target each device's leg is connected to: an address as the
    // client component takes it, or a name, looked up for each pair.
    void setTarget(const QString &host, int port);
    QString TargetHost() const { return m_targetHost; }
    int TargetPort() const { return m_targetPort; }
    // The target written as the log names it ("host:port", "[::1]:port").
    QString TargetText() const;

    // What each leg's transport is made by (plain TCP unless set), so that
    // either leg may take TLS of its own.
    void setDeviceTransportFactory(TransportFactory factory);
    void setTargetTransportFactory(TransportFactory factory) { m_targetTransport = std::move(factory); }
    // The options of each leg to the target (its local end, say), read as
    // each pair's connection to the target is made.
    void setTargetOptions(const ClientSocketOptions &options) { m_targetOptions = options; }
    void setHostResolver(HostResolver resolver) { m_resolver = std::move(resolver); }

    bool Active() const;
    // true: listen, or return the failure; false: drop every pair without
    // events (PairsDropping first), then stop.
    std::optional<SocketError> setActive(bool active);

    void setShaping(RelayDirection direction, const RelayShaping &shaping);
    const RelayShaping &shaping(RelayDirection direction) const { return m_shaping[index(direction)]; }

    // While paused, no leg reads: for a log that has fallen behind.
    void setReadingPaused(bool paused);

    // The pairs in the order of acceptance, those closed but not yet gone included.
    QList<quint64> Pairs() const { return m_order; }
    int PairCount() const { return int(m_order.size()); }
    std::optional<RelayPairValues> PairValues(quint64 pair) const;
    // A leg's connection while it is open, or null.
    TCustomWinSocket *Leg(quint64 pair, RelayLeg leg) const;

    // Hands bytes into one direction's stream of the pair now, ahead of
    // what waits for the shaping: whether the far side's leg took them.
    bool Inject(quint64 pair, RelayDirection direction, const QByteArray &bytes);
    // Closes both legs in order (queued bytes go out first), or resets both.
    void Disconnect(quint64 pair);
    void ResetPair(quint64 pair);
    // What a leg of pair negotiated, as its row shows it: a TLS version.
    void setLegTls(quint64 pair, RelayLeg leg, const QString &version);

signals:
    void PairAdded(quint64 Pair);
    // The pair's counters or stage changed; cheap to receive often.
    void PairChanged(quint64 Pair);
    void PairRemoved(quint64 Pair);
    void PairsDropping();
    void LegConnected(quint64 Pair, RelayLeg Leg, TCustomWinSocket *Socket);
    void LegDisconnected(quint64 Pair, RelayLeg Leg, TCustomWinSocket *Socket);
    // Error names the target in its detail for the target's leg; Socket is
    // null where no connection was made (a name that does not resolve).
    // Pair is 0 for the listener's own failures.
    void LegError(quint64 Pair, RelayLeg Leg, const SocketError &Error);
    // Bytes handed to the far side's leg, in the order they went.
    void Forwarded(quint64 Pair, RelayDirection Direction, const QByteArray &Bytes);

private:
    struct Held
    {
        qint64 arrivedMs;
        QByteArray bytes;
        qsizetype offset = 0;
    };
    struct Flow
    {
        std::deque<Held> held;
        qint64 heldBytes = 0;
        qint64 forwarded = 0;
        bool sourceEnded = false; // the source's peer ended its stream
        bool endPassed = false; // and the far side's leg was shut down
        double tokens = 0;
        qint64 refilledMs = 0;
    };
    struct Pair
    {
        quint64 number = 0;
        SocketAddress device;
        QDateTime connectTime;
        QPointer<TCustomWinSocket> deviceLeg;
        QPointer<TCustomWinSocket> targetLeg;
        TClientSocket *target = nullptr; // owned
        quint16 targetLocalPort = 0;
        bool targetUp = false;
        bool resetting = false; // a reset is passed on
        bool deviceGone = false;
        bool targetGone = false;
        std::array<Flow, 2> flows;
        std::array<QString, 2> tls;
    };

    static int index(RelayDirection direction) { return int(direction); }
    Pair *find(quint64 pair) const;
    TCustomWinSocket *sourceOf(const Pair &pair, RelayDirection direction) const;
    TCustomWinSocket *destinationOf(const Pair &pair, RelayDirection direction) const;

    void deviceConnected(TCustomWinSocket *socket);
    void deviceRead(TCustomWinSocket *socket, const QByteArray &chunk, const ConnectionEvent &event);
    void deviceDisconnected(TCustomWinSocket *socket);
    void deviceError(TCustomWinSocket *socket, const SocketError &error);
    void startTarget(Pair &pair);
    void targetConnected(quint64 number, TCustomWinSocket *socket);
    void targetRead(quint64 number, const QByteArray &chunk);
    void targetDisconnected(quint64 number, TCustomWinSocket *socket);
    void targetError(quint64 number, TCustomWinSocket *socket, const SocketError &error);
    void watchLeg(quint64 number, TCustomWinSocket *socket, RelayDirection outgoing);

    // A chunk from the direction's source: forwarded now or held.
    void route(Pair &pair, RelayDirection direction, const QByteArray &chunk);
    // Hands bytes to the far side; false when its leg is gone.
    bool deliver(Pair &pair, RelayDirection direction, const QByteArray &bytes);
    // Forwards what the direction's shaping lets go by now.
    void release(Pair &pair, RelayDirection direction, qint64 nowMs);
    void sourceEnded(quint64 number, RelayDirection direction);
    void passEndIfDue(Pair &pair, RelayDirection direction);
    void legGone(quint64 number, RelayLeg leg, TCustomWinSocket *socket);
    void forgetLater(quint64 number);
    void forget(quint64 number);
    void dropAll();

    // Whether the direction's source should wait.
    bool holdsBack(const Pair &pair, RelayDirection direction) const;
    void updateReading(Pair &pair);
    void changeHeld(Flow &flow, qint64 delta);
    void budgetFreed() override;
    void scheduleShaping();
    void shapingDue();
    qint64 nowMs() const { return m_clock.elapsed(); }

    TServerSocket *m_server;
    int m_localPort = 0;
    QString m_targetHost;
    int m_targetPort = 0;
    TransportFactory m_targetTransport;
    ClientSocketOptions m_targetOptions;
    HostResolver m_resolver = ResolveWithSystem;
    std::array<RelayShaping, 2> m_shaping;
    bool m_readingPaused = false;
    std::unordered_map<quint64, std::unique_ptr<Pair>> m_pairs;
    QList<quint64> m_order;
    QSet<quint64> m_shaped; // pairs holding bytes for the shaping
    std::shared_ptr<SocketLoop> m_loop;
    bool m_budgetHeld = false;
    QElapsedTimer m_clock;
    QTimer m_shapingTimer;
};
