#include "Relay.h"

#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "ServerSocket.h"
#include "SocketLoop.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {
// A rate's bucket holds at most this share of a second's bytes, so that a
// link idle for a while does not then send a burst.
constexpr double burstSeconds = 0.05;
// How often a rate's bucket is looked at while bytes wait for it.
constexpr int rateTickMs = 10;
} // namespace

Relay::Relay(QObject *parent) : QObject(parent), m_server(new TServerSocket(this))
{
    m_clock.start();
    m_shapingTimer.setSingleShot(true);
    m_shapingTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_shapingTimer, &QTimer::timeout, this, &Relay::shapingDue);
    connect(m_server, &TServerSocket::ClientConnect, this, &Relay::deviceConnected);
    connect(m_server, &TServerSocket::ClientRead, this, &Relay::deviceRead);
    connect(m_server, &TServerSocket::ClientDisconnect, this, &Relay::deviceDisconnected);
    connect(m_server, &TServerSocket::ClientError, this, &Relay::deviceError);
}

Relay::~Relay()
{
    dropAll();
    if (m_budgetHeld && m_loop)
        m_loop->sendBudget().release(this);
}

quint16 Relay::LocalPort() const
{
    return m_server->LocalPort();
}

void Relay::setTarget(const QString &host, int port)
{
    m_targetHost = host;
    m_targetPort = port;
}

QString Relay::TargetText() const
{
    const QString host = m_targetHost.contains(QLatin1Char(':')) && !m_targetHost.startsWith(QLatin1Char('['))
        ? QLatin1Char('[') + m_targetHost + QLatin1Char(']')
        : m_targetHost;
    return host + QLatin1Char(':') + QString::number(m_targetPort & 0xFFFF);
}

void Relay::setDeviceTransportFactory(TransportFactory factory)
{
    m_server->setTransportFactory(std::move(factory));
}

bool Relay::Active() const
{
    return m_server->Active();
}

std::optional<SocketError> Relay::setActive(bool active)
{
    if (!active) {
        if (!m_pairs.empty())
            emit PairsDropping();
        dropAll();
        return m_server->setActive(false);
    }
    if (!m_loop)
        m_loop = SocketLoop::forThisThread();
    if (!m_loop)
        return SocketError::cannotCreateSocket(errno);
    m_server->setPort(m_localPort);
    return m_server->setActive(true);
}

void Relay::dropAll()
{
    // The legs go without their events: nothing of a pair is heard after this.
    for (auto &[number, pair] : m_pairs) {
        for (Flow &flow : pair->flows)
            changeHeld(flow, -flow.heldBytes);
        delete pair->target; // drops its leg
        if (pair->deviceLeg)
            pair->deviceLeg->Drop();
    }
    m_pairs.clear();
    m_order.clear();
    m_shaped.clear();
    m_shapingTimer.stop();
}

void Relay::setShaping(RelayDirection direction, const RelayShaping &shaping)
{
    RelayShaping &current = m_shaping[index(direction)];
    if (current == shaping)
        return;
    current = shaping;
    current.delayMs = std::clamp(current.delayMs, 0, RelayShaping::LongestDelayMs);
    current.bytesPerSecond = std::max<qint64>(current.bytesPerSecond, 0);
    // Chunks already held keep the time they arrived: a shorter delay lets
    // them go sooner, a longer one holds them longer.
    const qint64 now = nowMs();
    for (const quint64 number : std::as_const(m_order)) {
        Flow &flow = find(number)->flows[index(direction)];
        flow.tokens = 0;
        flow.refilledMs = now;
    }
    const QList<quint64> shaped(m_shaped.begin(), m_shaped.end());
    for (const quint64 number : shaped) {
        if (Pair *pair = find(number))
            release(*pair, direction, now);
        if (Pair *pair = find(number))
            updateReading(*pair);
    }
    scheduleShaping();
}

void Relay::setReadingPaused(bool paused)
{
    if (m_readingPaused == paused)
        return;
    m_readingPaused = paused;
    for (const quint64 number : std::as_const(m_order))
        updateReading(*find(number));
}

void Relay::setLegTls(quint64 number, RelayLeg leg, const QString &version)
{
    if (Pair *pair = find(number)) {
        pair->tls[int(leg)] = version;
        emit PairChanged(number);
    }
}

std::optional<RelayPairValues> Relay::PairValues(quint64 number) const
{
    const Pair *pair = find(number);
    if (!pair)
        return std::nullopt;
    RelayPairValues values;
    values.number = pair->number;
    values.device = pair->device;
    values.targetLocalPort = pair->targetLocalPort;
    values.connectTime = pair->connectTime;
    values.tls = pair->tls;
    for (const RelayDirection direction : {RelayDirection::ToServer, RelayDirection::ToDevice}) {
        const Flow &flow = pair->flows[index(direction)];
        values.forwarded[index(direction)] = flow.forwarded;
        const TCustomWinSocket *far = destinationOf(*pair, direction);
        values.queued[index(direction)] = flow.heldBytes + (far ? far->BytesQueued() : 0);
    }
    if (pair->deviceGone && (pair->targetGone || !pair->targetUp))
        values.stage = RelayPairStage::Closed;
    else if (!pair->targetUp)
        values.stage = RelayPairStage::Connecting;
    else if (pair->flows[0].sourceEnded || pair->flows[1].sourceEnded || pair->deviceGone || pair->targetGone)
        values.stage = RelayPairStage::HalfClosed;
    else
        values.stage = RelayPairStage::Connected;
    return values;
}

TCustomWinSocket *Relay::Leg(quint64 number, RelayLeg leg) const
{
    const Pair *pair = find(number);
    if (!pair)
        return nullptr;
    TCustomWinSocket *socket = leg == RelayLeg::Device ? pair->deviceLeg.data() : pair->targetLeg.data();
    return socket && socket->Connected() ? socket : nullptr;
}

bool Relay::Inject(quint64 number, RelayDirection direction, const QByteArray &bytes)
{
    Pair *pair = find(number);
    if (!pair || bytes.isEmpty())
        return false;
    TCustomWinSocket *far = destinationOf(*pair, direction);
    if (!far || !far->Connected() || far->SendingShutDown())
        return false;
    return far->SendBytes(bytes) >= 0;
}

void Relay::Disconnect(quint64 number)
{
    Pair *pair = find(number);
    if (!pair)
        return;
    const QPointer<TCustomWinSocket> device = pair->deviceLeg;
    const QPointer<TCustomWinSocket> target = pair->targetLeg;
    if (target)
        target->Close();
    if (device)
        device->Close();
    if ((pair = find(number)) && !pair->targetUp && pair->target)
        pair->target->setActive(false);
}

void Relay::ResetPair(quint64 number)
{
    Pair *pair = find(number);
    if (!pair)
        return;
    pair->resetting = true;
    const QPointer<TCustomWinSocket> device = pair->deviceLeg;
    const QPointer<TCustomWinSocket> target = pair->targetLeg;
    if (target)
        target->Reset();
    if (device)
        device->Reset();
    if ((pair = find(number)) && !pair->targetUp && pair->target)
        pair->target->setActive(false);
}

Relay::Pair *Relay::find(quint64 number) const
{
    const auto it = m_pairs.find(number);
    return it == m_pairs.end() ? nullptr : it->second.get();
}

TCustomWinSocket *Relay::sourceOf(const Pair &pair, RelayDirection direction) const
{
    return direction == RelayDirection::ToServer ? pair.deviceLeg.data() : pair.targetLeg.data();
}

TCustomWinSocket *Relay::destinationOf(const Pair &pair, RelayDirection direction) const
{
    return direction == RelayDirection::ToServer ? pair.targetLeg.data() : pair.deviceLeg.data();
}

void Relay::deviceConnected(TCustomWinSocket *socket)
{
    auto pair = std::make_unique<Pair>();
    pair->number = socket->AcceptNumber();
    pair->device = socket->Peer();
    pair->connectTime = socket->AcceptTime();
    pair->deviceLeg = socket;
    const qint64 now = nowMs();
    for (Flow &flow : pair->flows)
        flow.refilledMs = now;
    Pair &added = *pair;
    m_pairs.emplace(added.number, std::move(pair));
    m_order.append(added.number);
    watchLeg(added.number, socket, RelayDirection::ToServer);
    // Nothing is read from the device until its server's leg is up.
    updateReading(added);
    emit PairAdded(added.number);
    emit LegConnected(added.number, RelayLeg::Device, socket);
    if (Pair *still = find(added.number); still && !still->deviceGone)
        startTarget(*still);
}

void Relay::watchLeg(quint64 number, TCustomWinSocket *socket, RelayDirection outgoing)
{
    socket->setKeepsOpenAfterPeerEnd(true);
    // The leg's source is the other direction's far side.
    const RelayDirection incoming =
        outgoing == RelayDirection::ToServer ? RelayDirection::ToDevice : RelayDirection::ToServer;
    connect(socket, &TCustomWinSocket::queueDrained, this, [this, number, incoming] {
        if (Pair *pair = find(number)) {
            passEndIfDue(*pair, incoming);
            updateReading(*pair);
            emit PairChanged(number);
        }
    });
    connect(socket, &TCustomWinSocket::peerFinished, this, [this, number, outgoing] { sourceEnded(number, outgoing); });
}

void Relay::startTarget(Pair &pair)
{
    const quint64 number = pair.number;
    auto *target = new TClientSocket(this);
    pair.target = target;
    target->setHostResolver(m_resolver);
    target->setOptions(m_targetOptions);
    if (m_targetTransport)
        target->setTransportFactory(m_targetTransport);
    target->setAddress(m_targetHost);
    target->setPort(m_targetPort);
    connect(target, &TClientSocket::Connect, this,
            [this, number](TCustomWinSocket *socket) { targetConnected(number, socket); });
    connect(target, &TClientSocket::Read, this,
            [this, number](TCustomWinSocket *, const QByteArray &chunk) { targetRead(number, chunk); });
    connect(target, &TClientSocket::Disconnect, this,
            [this, number](TCustomWinSocket *socket) { targetDisconnected(number, socket); });
    connect(target, &TClientSocket::Error, this,
            [this, number](TCustomWinSocket *socket, const SocketError &error) { targetError(number, socket, error); });
    if (const std::optional<SocketError> failure = target->setActive(true))
        targetError(number, nullptr, *failure);
}

void Relay::targetConnected(quint64 number, TCustomWinSocket *socket)
{
    Pair *pair = find(number);
    if (!pair)
        return;
    pair->targetLeg = socket;
    pair->targetUp = true;
    pair->targetLocalPort = socket->Local().port();
    watchLeg(number, socket, RelayDirection::ToDevice);
    updateReading(*pair);
    emit LegConnected(number, RelayLeg::Target, socket);
    emit PairChanged(number);
}

void Relay::deviceRead(TCustomWinSocket *, const QByteArray &chunk, const ConnectionEvent &event)
{
    if (Pair *pair = find(event.id))
        route(*pair, RelayDirection::ToServer, chunk);
}

void Relay::targetRead(quint64 number, const QByteArray &chunk)
{
    if (Pair *pair = find(number))
        route(*pair, RelayDirection::ToDevice, chunk);
}

void Relay::route(Pair &pair, RelayDirection direction, const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    Flow &flow = pair.flows[index(direction)];
    const quint64 number = pair.number;
    if (flow.held.empty() && m_shaping[index(direction)].neutral()) {
        deliver(pair, direction, chunk);
    } else {
        flow.held.push_back({nowMs(), chunk});
        changeHeld(flow, chunk.size());
        m_shaped.insert(number);
        if (!m_shapingTimer.isActive())
            scheduleShaping();
    }
    if (Pair *still = find(number)) {
        updateReading(*still);
        emit PairChanged(number);
    }
}

bool Relay::deliver(Pair &pair, RelayDirection direction, const QByteArray &bytes)
{
    TCustomWinSocket *far = destinationOf(pair, direction);
    if (!far || !far->Connected())
        return false;
    const quint64 number = pair.number;
    pair.flows[index(direction)].forwarded += bytes.size();
    // Logged before the send, whose failure raises the far side's events
    // inside the call: the log then shows the bytes before the error.
    emit Forwarded(number, direction, bytes);
    return far->SendBytes(bytes) >= 0;
}

void Relay::release(Pair &pair, RelayDirection direction, qint64 now)
{
    const RelayShaping &shaping = m_shaping[index(direction)];
    Flow &flow = pair.flows[index(direction)];
    if (shaping.paused || flow.held.empty())
        return;
    TCustomWinSocket *far = destinationOf(pair, direction);
    if (!far || !far->Connected())
        return;
    if (shaping.bytesPerSecond > 0) {
        const double most = std::max(1.0, double(shaping.bytesPerSecond) * burstSeconds);
        flow.tokens =
            std::min(most, flow.tokens + double(shaping.bytesPerSecond) * double(now - flow.refilledMs) / 1000.0);
        flow.refilledMs = now;
    }
    const quint64 number = pair.number;
    while (!flow.held.empty()) {
        Held &front = flow.held.front();
        if (front.arrivedMs + shaping.delayMs > now)
            break;
        qsizetype count = front.bytes.size() - front.offset;
        if (shaping.bytesPerSecond > 0) {
            count = std::min<qsizetype>(count, qsizetype(std::floor(flow.tokens)));
            if (count <= 0)
                break;
            flow.tokens -= double(count);
        }
        const QByteArray part =
            front.offset == 0 && count == front.bytes.size() ? front.bytes : front.bytes.mid(front.offset, count);
        front.offset += count;
        if (front.offset == front.bytes.size())
            flow.held.pop_front();
        changeHeld(flow, -count);
        if (!deliver(pair, direction, part) || !find(number))
            return;
    }
    passEndIfDue(pair, direction);
}

void Relay::sourceEnded(quint64 number, RelayDirection direction)
{
    Pair *pair = find(number);
    if (!pair)
        return;
    pair->flows[index(direction)].sourceEnded = true;
    passEndIfDue(*pair, direction);
    if ((pair = find(number)))
        emit PairChanged(number);
}

void Relay::passEndIfDue(Pair &pair, RelayDirection direction)
{
    Flow &flow = pair.flows[index(direction)];
    if (!flow.sourceEnded || flow.endPassed || !flow.held.empty())
        return;
    TCustomWinSocket *far = destinationOf(pair, direction);
    if (!far || !far->Connected())
        return;
    flow.endPassed = true;
    // Out once what is queued has gone; the far side's other direction stays open.
    far->ShutDownSending();
}

void Relay::deviceDisconnected(TCustomWinSocket *socket)
{
    legGone(socket->AcceptNumber(), RelayLeg::Device, socket);
}

void Relay::targetDisconnected(quint64 number, TCustomWinSocket *socket)
{
    legGone(number, RelayLeg::Target, socket);
}

void Relay::legGone(quint64 number, RelayLeg leg, TCustomWinSocket *socket)
{
    Pair *pair = find(number);
    if (!pair)
        return;
    if (leg == RelayLeg::Device)
        pair->deviceGone = true;
    else
        pair->targetGone = true;
    // What waited to reach this leg will not.
    Flow &toGone = pair->flows[index(leg == RelayLeg::Device ? RelayDirection::ToDevice : RelayDirection::ToServer)];
    toGone.held.clear();
    changeHeld(toGone, -toGone.heldBytes);
    emit LegDisconnected(number, leg, socket);
    if (!(pair = find(number)))
        return;
    emit PairChanged(number);
    const bool failed = socket->HowEnded() == TCustomWinSocket::Ending::Failed;
    if (leg == RelayLeg::Device) {
        if (pair->targetLeg && pair->targetLeg->Connected()) {
            if (failed || pair->resetting)
                pair->targetLeg->Reset();
            else
                pair->targetLeg->Close();
        } else if (!pair->targetUp && pair->target) {
            pair->target->setActive(false);
        }
    } else if (pair->deviceLeg && pair->deviceLeg->Connected()) {
        if (failed || pair->resetting)
            pair->deviceLeg->Reset();
        else
            pair->deviceLeg->Close();
    }
    if ((pair = find(number)) && pair->deviceGone && (pair->targetGone || !pair->targetUp))
        forgetLater(number);
}

void Relay::deviceError(TCustomWinSocket *socket, const SocketError &error)
{
    const quint64 number = socket ? socket->AcceptNumber() : 0;
    if (Pair *pair = find(number); pair && error.event == eeDisconnect)
        pair->resetting = true; // passed on as a reset when the leg goes
    emit LegError(number, RelayLeg::Device, error);
}

void Relay::targetError(quint64 number, TCustomWinSocket *socket, const SocketError &error)
{
    Pair *pair = find(number);
    if (!pair)
        return;
    SocketError named = error;
    const QString target = QStringLiteral("目标 %1").arg(TargetText());
    named.detail = named.detail.isEmpty() ? target : target + QStringLiteral("：") + named.detail;
    const bool attempt = !pair->targetUp;
    if (!attempt && error.event == eeDisconnect)
        pair->resetting = true;
    emit LegError(number, RelayLeg::Target, named);
    // An attempt that failed ends without a disconnect event: the device's
    // leg is closed in its place.
    if (attempt && (error.event == eeConnect || error.event == eeLookup) && (pair = find(number))) {
        pair->targetGone = true;
        if (pair->deviceLeg && pair->deviceLeg->Connected())
            pair->deviceLeg->Close();
        if ((pair = find(number)) && pair->deviceGone)
            forgetLater(number);
    }
    Q_UNUSED(socket)
}

void Relay::forgetLater(quint64 number)
{
    // The legs' handlers may still be on the stack.
    QMetaObject::invokeMethod(
        this, [this, number] { forget(number); }, Qt::QueuedConnection);
}

void Relay::forget(quint64 number)
{
    const auto it = m_pairs.find(number);
    if (it == m_pairs.end())
        return;
    Pair &pair = *it->second;
    for (Flow &flow : pair.flows)
        changeHeld(flow, -flow.heldBytes);
    if (pair.target)
        pair.target->deleteLater();
    m_shaped.remove(number);
    m_order.removeOne(number);
    m_pairs.erase(it);
    emit PairRemoved(number);
}

bool Relay::holdsBack(const Pair &pair, RelayDirection direction) const
{
    const Flow &flow = pair.flows[index(direction)];
    const TCustomWinSocket *far = destinationOf(pair, direction);
    const qint64 waiting = flow.heldBytes + (far ? far->BytesQueued() : 0);
    if (waiting > PairBound)
        return true;
    return waiting > 0 && flow.heldBytes > 0 && m_loop && m_loop->sendBudget().spent();
}

void Relay::updateReading(Pair &pair)
{
    if (TCustomWinSocket *device = pair.deviceLeg.data(); device && device->Connected())
        device->setReadingPaused(m_readingPaused || !pair.targetUp || holdsBack(pair, RelayDirection::ToServer));
    if (TCustomWinSocket *target = pair.targetLeg.data(); target && target->Connected())
        target->setReadingPaused(m_readingPaused || holdsBack(pair, RelayDirection::ToDevice));
}

void Relay::changeHeld(Flow &flow, qint64 delta)
{
    if (delta == 0)
        return;
    flow.heldBytes += delta;
    if (!m_loop)
        return;
    SendBudget &budget = m_loop->sendBudget();
    budget.change(delta);
    if (budget.spent() && !m_budgetHeld) {
        m_budgetHeld = true;
        budget.hold(this);
    }
}

void Relay::budgetFreed()
{
    m_budgetHeld = false;
    for (const quint64 number : std::as_const(m_order))
        updateReading(*find(number));
}

void Relay::scheduleShaping()
{
    qint64 next = -1;
    const qint64 now = nowMs();
    for (auto it = m_shaped.begin(); it != m_shaped.end();) {
        const Pair *pair = find(*it);
        bool holds = false;
        if (pair) {
            for (const RelayDirection direction : {RelayDirection::ToServer, RelayDirection::ToDevice}) {
                const Flow &flow = pair->flows[index(direction)];
                if (flow.held.empty())
                    continue;
                holds = true;
                const RelayShaping &shaping = m_shaping[index(direction)];
                if (shaping.paused)
                    continue;
                qint64 due = flow.held.front().arrivedMs + shaping.delayMs;
                if (shaping.bytesPerSecond > 0 && due <= now)
                    due = now + rateTickMs;
                next = next < 0 ? due : std::min(next, due);
            }
        }
        if (holds)
            ++it;
        else
            it = m_shaped.erase(it);
    }
    if (next < 0) {
        m_shapingTimer.stop();
        return;
    }
    m_shapingTimer.start(int(std::max<qint64>(next - now, 0)));
}

void Relay::shapingDue()
{
    const qint64 now = nowMs();
    const QList<quint64> shaped(m_shaped.begin(), m_shaped.end());
    for (const quint64 number : shaped) {
        for (const RelayDirection direction : {RelayDirection::ToServer, RelayDirection::ToDevice}) {
            if (Pair *pair = find(number))
                release(*pair, direction, now);
        }
        if (Pair *pair = find(number)) {
            updateReading(*pair);
            emit PairChanged(number);
        }
    }
    scheduleShaping();
}
