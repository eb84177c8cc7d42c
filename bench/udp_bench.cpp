// udp_bench: datagrams per second the UDP page takes with logging off,
// against a C reference reading with recvmmsg, in the same run.
//
//   udp_bench [--seconds S] [--rounds N] [--senders K]
//   udp_bench --sources M [--seconds S] [--rounds N]
//
// For 64-byte and 1 400-byte datagrams, each round measures the reference
// (udpref.c, a thread of its own) and then the real main window's UDP page,
// headless, bound to a port the system picks with 显示接收到的内容
// unticked. K sender threads (4 unless told) blast datagrams at the
// receiver over loopback with sendmmsg for S seconds (2 unless told) after
// a short warm-up; what the receiver took meanwhile, divided by S, is its
// rate. One line per measurement:
//   udp size=64 receiver=kestrova round=1 rate=812345 sent_rate=2345678
// and after N rounds (5 unless told) the medians:
//   median size=64 reference=... kestrova=... ratio=...
//
// --sources M measures the UDP page's list of sources instead: M peers
// (bound one after another on 127.0.0.2 and 127.0.0.3, each sending one
// datagram, paced so that none is dropped), then 10 datagrams a second from
// peers taken in turn for S seconds, with the list hidden (the page's text
// log in sight) and shown (its 来源 tab current), the window shown; the
// process's processor time over those S seconds and the GUI's lateness:
//   udp_sources sources=30000 list=shown round=1 cpu_pct=1.2 lateness_p99_ms=0.4
//   median_sources list=shown cpu_pct=... lateness_p99_ms=...

#include "Application.h"
#include "MainWindow.h"
#include "gui_probes.h"
#include "udpref.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSendBatch = 64;
constexpr int kReceiveBuffer = 8 * 1024 * 1024; // as the page asks
constexpr int kWarmUpMs = 300;

struct Settings
{
    double seconds = 2;
    int rounds = 5;
    int senders = 4;
    int sources = 0; // measure the list of sources instead
};

// Sender threads, each on a socket of its own connected to the receiver.
class Senders
{
public:
    Senders(int count, quint16 port, int size)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, port, size] { send(port, size); });
    }
    ~Senders()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }
    unsigned long long sent() const { return m_sent.load(); }

private:
    void send(quint16 port, int size)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd);
            return;
        }
        std::vector<char> payload(size_t(size), 'u');
        mmsghdr messages[kSendBatch]{};
        iovec part{payload.data(), payload.size()};
        for (mmsghdr &message : messages) {
            message.msg_hdr.msg_iov = &part;
            message.msg_hdr.msg_iovlen = 1;
        }
        while (!m_stop) {
            const int sent = ::sendmmsg(fd, messages, kSendBatch, 0);
            if (sent > 0)
                m_sent += (unsigned long long)sent;
        }
        ::close(fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<unsigned long long> m_sent{0};
    std::vector<std::thread> m_threads;
};

struct Rates
{
    double received = 0;
    double sent = 0;
};

// Runs the senders at port, and reads the receiver's count before and
// after the measured time; wait lets the receiver run meanwhile.
Rates measure(const Settings &settings, quint16 port, int size, const std::function<unsigned long long()> &count,
              const std::function<void(int ms)> &wait)
{
    Senders senders(settings.senders, port, size);
    wait(kWarmUpMs);
    const unsigned long long before = count();
    const unsigned long long sentBefore = senders.sent();
    QElapsedTimer clock;
    clock.start();
    wait(int(settings.seconds * 1000));
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    return {double(count() - before) / elapsed, double(senders.sent() - sentBefore) / elapsed};
}

Rates measureReference(const Settings &settings, int size)
{
    unsigned short port = 0;
    udp_ref *ref = udp_ref_start(kReceiveBuffer, &port);
    if (!ref)
        return {};
    const Rates rates = measure(
        settings, port, size, [ref] { return udp_ref_datagrams(ref); },
        [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    udp_ref_stop(ref);
    return rates;
}

// Binds the window's UDP page on a port the system picks; the port, or 0.
quint16 bindOnPickedPort(QWidget &window)
{
    auto *port = window.findChild<QLineEdit *>(QStringLiteral("EdtUdpPort"));
    port->setText(QStringLiteral("0"));
    window.findChild<QPushButton *>(QStringLiteral("BtnUdpBind"))->click();
    return port->text().toUShort();
}

Rates measureKestrova(const Settings &settings, int size, bool logging = false, double *lateP99 = nullptr)
{
    const std::unique_ptr<QWidget> window = CreateMainWindow();
    window->show();
    window->findChild<QCheckBox *>(QStringLiteral("CbUdpShowReceiveData"))->setChecked(logging);
    const quint16 bound = bindOnPickedPort(*window);
    if (bound == 0)
        return {};
    // The page counts bytes; every datagram has the same size.
    auto *total = window->findChild<QWidget *>(QStringLiteral("EdtUdpReceiveCount"));
    const auto count = [total, size] { return total->property("text").toString().toULongLong() / quint64(size); };
    TimerLateness lateness;
    const Rates rates = measure(settings, bound, size, count, [](int ms) { QTest::qWait(ms); });
    if (lateP99)
        *lateP99 = lateness.p99();
    window->close();
    return rates;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/* The peers of the sources' run: each a fixed address and port on the
   loopback network, bound only to send one datagram (10 000s of sockets
   held open would pass the descriptor limit). Ports another program holds
   are passed over. */
class SourcePeers
{
public:
    // One datagram from each of count peers to port; false once one
    // cannot be bound anywhere.
    bool sendFromNew(int count, quint16 port)
    {
        for (int k = 0; k < count; ++k) {
            for (;;) {
                if (m_nextPort > kLastPort) {
                    if (++m_nextHost > kLastHost)
                        return false;
                    m_nextPort = kFirstPort;
                }
                const Peer peer{m_nextHost, m_nextPort++};
                if (send(peer, port)) {
                    m_peers.push_back(peer);
                    break;
                }
            }
        }
        return true;
    }
    // One datagram from the next peer in turn; false when it could not be sent.
    bool sendFromNext(quint16 port)
    {
        if (m_peers.empty())
            return false;
        const Peer peer = m_peers[m_turn++ % m_peers.size()];
        return send(peer, port);
    }

private:
    struct Peer
    {
        quint32 host;
        quint16 port;
    };
    static constexpr quint32 kFirstHost = 0x7F000002; // 127.0.0.2
    static constexpr quint32 kLastHost = 0x7F000003;
    static constexpr quint16 kFirstPort = 20000;
    static constexpr quint16 kLastPort = 40000;

    static bool send(const Peer &peer, quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(peer.host);
        from.sin_port = htons(peer.port);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        const char byte = 's';
        const bool sent = ::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) == 0
            && ::sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 1;
        ::close(fd);
        return sent;
    }

    std::vector<Peer> m_peers;
    size_t m_turn = 0;
    quint32 m_nextHost = kFirstHost;
    quint16 m_nextPort = kFirstPort;
};

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct SourcesLoad
{
    int sources = 0; // the list's count once filled
    double cpuPercent = 0;
    double lateP99 = 0;
};

SourcesLoad measureSources(const Settings &settings, bool listShown)
{
    const std::unique_ptr<QWidget> window = CreateMainWindow();
    window->show();
    window->findChild<QTabWidget *>(QStringLiteral("PageControl1"))
        ->setCurrentWidget(window->findChild<QWidget *>(QStringLiteral("TabSheetUdp")));
    auto *logs = window->findChild<QTabWidget *>(QStringLiteral("PageControlUdp"));
    QWidget *sourcesTab = window->findChild<QWidget *>(QStringLiteral("TabSheetUdpSources"));
    if (listShown)
        logs->setCurrentWidget(sourcesTab);
    const quint16 bound = bindOnPickedPort(*window);
    if (bound == 0)
        return {};
    // The count in the tab's title, "来源 (n)".
    const auto listed = [logs, sourcesTab] {
        const QString title = logs->tabText(logs->indexOf(sourcesTab));
        return title.section(u'(', 1).section(u')', 0, 0).toInt();
    };

    // Filled a thousand at a time, each thousand taken before the next is
    // sent: a burst of all would overflow the socket's buffer.
    SourcePeers peers;
    SourcesLoad load;
    for (int sent = 0; sent < settings.sources;) {
        const int batch = std::min(1000, settings.sources - sent);
        if (!peers.sendFromNew(batch, bound))
            break;
        sent += batch;
        // What is dropped never comes: the count falls short, and says so.
        if (!QTest::qWaitFor([&] { return listed() >= sent; }, 5000))
            break;
    }
    load.sources = listed();

    TimerLateness lateness;
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    const qint64 until = qint64(settings.seconds * 1000);
    for (qint64 next = 0; next < until; next += 100) {
        QTest::qWait(int(std::max<qint64>(0, next - clock.elapsed())));
        peers.sendFromNext(bound);
    }
    QTest::qWait(int(std::max<qint64>(0, until - clock.elapsed())));
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    load.cpuPercent = 100 * (processCpuSeconds() - cpuBefore) / elapsed;
    load.lateP99 = lateness.p99();
    window->close();
    return load;
}

void runSources(const Settings &settings)
{
    for (const bool shown : {false, true}) {
        const char *list = shown ? "shown" : "hidden";
        std::vector<double> cpu, late;
        for (int round = 1; round <= settings.rounds; ++round) {
            const SourcesLoad load = measureSources(settings, shown);
            std::printf("udp_sources sources=%d list=%s round=%d cpu_pct=%.1f lateness_p99_ms=%.1f\n", load.sources,
                        list, round, load.cpuPercent, load.lateP99);
            std::fflush(stdout);
            cpu.push_back(load.cpuPercent);
            late.push_back(load.lateP99);
        }
        std::printf("median_sources list=%s cpu_pct=%.1f lateness_p99_ms=%.1f\n", list, median(cpu), median(late));
        std::fflush(stdout);
    }
}

Settings settingsOf(const QStringList &arguments)
{
    Settings settings;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const QString &name = arguments[i];
        const QString &value = arguments[i + 1];
        if (name == QLatin1String("--seconds"))
            settings.seconds = value.toDouble();
        else if (name == QLatin1String("--rounds"))
            settings.rounds = value.toInt();
        else if (name == QLatin1String("--senders"))
            settings.senders = value.toInt();
        else if (name == QLatin1String("--sources"))
            settings.sources = value.toInt();
    }
    settings.seconds = std::max(settings.seconds, 0.1);
    settings.rounds = std::max(settings.rounds, 1);
    settings.senders = std::max(settings.senders, 1);
    return settings;
}

} // namespace

int main(int argc, char *argv[])
{
    // Headless unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    SetUpApplication();
    // The captures go to a cache folder of the bench's own.
    QStandardPaths::setTestModeEnabled(true);
    const Settings settings = settingsOf(QCoreApplication::arguments());
    if (settings.sources > 0) {
        runSources(settings);
        return 0;
    }

    for (const int size : {64, 1400}) {
        std::vector<double> reference, kestrova;
        for (int round = 1; round <= settings.rounds; ++round) {
            const Rates ref = measureReference(settings, size);
            std::printf("udp size=%d receiver=reference round=%d rate=%.0f sent_rate=%.0f\n", size, round, ref.received,
                        ref.sent);
            const Rates page = measureKestrova(settings, size);
            std::printf("udp size=%d receiver=kestrova round=%d rate=%.0f sent_rate=%.0f\n", size, round, page.received,
                        page.sent);
            std::fflush(stdout);
            reference.push_back(ref.received);
            kestrova.push_back(page.received);
        }
        const double ref = median(reference);
        const double page = median(kestrova);
        std::printf("median size=%d reference=%.0f kestrova=%.0f ratio=%.2f\n", size, ref, page,
                    ref > 0 ? page / ref : 0.0);
        std::fflush(stdout);
    }

    // Logging on, 1 400-byte datagrams at full rate: what reaches the log
    // (the rest the system drops while the writer is behind) and the GUI's
    // lateness meanwhile.
    std::vector<double> logged, late;
    for (int round = 1; round <= settings.rounds; ++round) {
        double p99 = 0;
        const Rates page = measureKestrova(settings, 1400, true, &p99);
        const double mb = page.received * 1400 / 1e6;
        std::printf("udp_log size=1400 round=%d mb_per_s=%.0f lateness_p99_ms=%.1f\n", round, mb, p99);
        std::fflush(stdout);
        logged.push_back(mb);
        late.push_back(p99);
    }
    std::printf("median_log size=1400 mb_per_s=%.0f lateness_p99_ms=%.1f\n", median(logged), median(late));
    return 0;
}
