#pragma once

#include "SocketAddress.h"
#include "SocketError.h"
#include "SocketLoop.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sys/socket.h>

// One datagram as it came: its sender and its bytes, whole.
struct UdpDatagram
{
    SocketAddress peer;
    QByteArray bytes;
};

Q_DECLARE_METATYPE(UdpDatagram)

/* A UDP socket bound to a port on every local IPv4 and IPv6 address (one
   dual-stack socket, or IPv4 alone on a system without IPv6), on the
   thread's socket loop. Each datagram stays one datagram, from 0 bytes to
   the largest one the family carries; what comes is handed over in batches
   as the Received signal, and failures as the Error signal: an ICMP report
   about a datagram sent (port unreachable, say) names the destination it
   came back for. Such a report is believed only for a destination sent to
   within the report window: anyone can forge one, for any destination.
   Broadcast destinations are allowed. */
class TUdpSocket final : public QObject, private SocketLoop::Watcher
{
    Q_OBJECT
    Q_DISABLE_COPY(TUdpSocket)

public:
    // The largest payloads one datagram carries: 65 535 bytes less the UDP
    // header, and over IPv4 its IP header too.
    static constexpr qsizetype LargestIPv4Datagram = 65507;
    static constexpr qsizetype LargestIPv6Datagram = 65527;
    // Datagrams taken by one system call.
    static constexpr int DatagramsPerBatch = 64;
    // How long after a send an ICMP report about its destination is
    // believed: a real one comes within a round trip.
    static constexpr std::chrono::milliseconds DefaultReportWindow{5000};

    explicit TUdpSocket(QObject *parent = nullptr);
    ~TUdpSocket() override;

    // Stored unchanged; binding uses its low 16 bits.
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }

    bool Active() const { return m_fd >= 0; }
    // true: binds, or returns the failure and stays inactive; false: closes
    // the socket, dropping whatever waits on it.
    std::optional<SocketError> setActive(bool active);

    // The address the socket is bound to ("[::]:1024" or "0.0.0.0:1024"),
    // or the null address while inactive.
    SocketAddress LocalAddress() const;
    quint16 LocalPort() const { return LocalAddress().port(); }

    // The receive buffer asked of the system at the next bind, in bytes; 0
    // (the default) asks for a large one, as far as the system allows, so
    // that a burst waits rather than being dropped.
    void setReceiveBufferSize(int bytes) { m_receiveBufferSize = bytes; }

    // While paused, nothing is read: datagrams wait in the system's buffer
    // and, once it is full, the system drops them (DroppedDatagrams()).
    void setReadingPaused(bool paused);
    bool ReadingPaused() const { return m_readingPaused; }

    // Datagrams the system has dropped since binding because its receive
    // buffer was full, as it reports with the next datagram it keeps; 0
    // while inactive.
    quint64 DroppedDatagrams() const { return m_dropped; }

    // How long after a send an ICMP report about its destination is
    // believed; DefaultReportWindow unless told.
    void setReportWindow(std::chrono::milliseconds window) { m_reportWindow = window; }
    // The ICMP reports left out since binding: about destinations not sent
    // to within the report window.
    quint64 IgnoredReports() const { return m_ignoredReports; }

    // The largest datagram that can go to destination.
    static qsizetype LargestDatagramTo(const SocketAddress &destination);

    // Sends bytes as one datagram to destination, at once, or returns why
    // it could not go: nothing of a datagram too large goes out (EMSGSIZE),
    // nor of one the system's buffer has no room for (EAGAIN).
    std::optional<SocketError> SendTo(const SocketAddress &destination, const QByteArray &bytes);

    // Joins a multicast group (an IPv4 or IPv6 multicast address) on the
    // interface with this index, which also sends the datagrams for groups
    // of that family from then on; datagrams sent to the group then come as
    // any others, those this machine sends too. The socket must be bound;
    // closing it leaves every group.
    std::optional<SocketError> JoinGroup(const SocketAddress &group, unsigned interfaceIndex);
    // How many routers a datagram sent to a group may pass: the TTL of
    // IPv4, the hop limit of IPv6 (1, the system's own, until set).
    std::optional<SocketError> SetMulticastHops(int hops);
    static bool IsMulticast(const SocketAddress &address);
    // The machine's network interfaces, by name and index, as groups are
    // joined on them.
    struct Interface
    {
        QString name;
        unsigned index = 0;
    };
    static QList<Interface> Interfaces();

signals:
    // The datagrams taken on one read, in the order they came. The handlers
    // of these signals must not throw (see TServerSocket); they may pause
    // reading, close the socket or destroy it.
    void Received(const QList<UdpDatagram> &Datagrams);
    // A failure of the socket, reported as it is met. Peer is the
    // destination an ICMP report came back for, or the sender of a datagram
    // too large to take whole; the null address when none is known.
    void Error(const SocketError &Error, const SocketAddress &Peer);

private:
    struct Batch;

    std::optional<SocketError> start();
    void stop();
    void socketReady(std::uint32_t events) override;
    void updateInterest();
    // One system call's datagrams into batch; -1 after a failure or when the
    // socket went meanwhile.
    int receiveBatch(QList<UdpDatagram> &datagrams, QList<SocketAddress> &truncated);
    void countDrops(quint32 reported);
    // Reports the ICMP errors waiting on the socket, each with its
    // destination, and clears the socket's pending error; pendingCode is an
    // error a call has just returned, reported alone when the queue holds
    // nothing to explain it. false once a handler has closed or destroyed
    // the socket.
    bool reportQueuedErrors(int pendingCode);
    bool errorsQueued() const;
    // false once a handler has closed or destroyed the socket.
    bool raiseError(const SocketError &error, const SocketAddress &peer);
    // Whether destination was sent to within the report window.
    bool sentToLately(const SocketAddress &destination) const;
    void rememberSent(const SocketAddress &destination);
    // The destination as the socket's family takes it; 0 when it cannot.
    socklen_t kernelAddressFor(const SocketAddress &destination, sockaddr_storage &kernel) const;

    int m_port = 0;
    int m_fd = -1;
    int m_family = 0;
    int m_receiveBufferSize = 0;
    quint64 m_key = 0;
    quint64 m_generation = 0; // one more at every start and stop
    bool m_readingPaused = false;
    quint64 m_dropped = 0;
    quint32 m_lastDropReport = 0; // the system's counter, which wraps
    std::unique_ptr<Batch> m_batch;
    std::chrono::milliseconds m_reportWindow = DefaultReportWindow;
    // Each destination's last send; the old ones are let go now and then.
    QHash<SocketAddress, std::chrono::steady_clock::time_point> m_sentTo;
    qsizetype m_sentToPruneAt = 0;
    quint64 m_ignoredReports = 0;
    std::shared_ptr<SocketLoop> m_loop;
};
