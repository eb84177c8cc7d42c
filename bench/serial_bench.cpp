// serial_bench: bytes per second the serial page takes from a
// pseudo-terminal with logging off, against a C reader on the same kind of
// pair, in the same run; then the page with logging on, its GUI lateness
// and its memory.
//
//   serial_bench [--seconds S] [--rounds N] [--page-only]
//
// Each round makes a fresh pseudo-terminal pair for each receiver: a writer
// thread writes 64 KiB blocks to the master as fast as the terminal takes
// them, and the receiver reads the terminal, either a C thread
// (poll and read 64 KiB, the terminal raw) or the real main window's serial
// page, headless, opened on the terminal's path through its fields with
// 显示接收到的内容 unticked. What the receiver took during S seconds (2
// unless told) after a short warm-up, divided by S, is its rate; the C
// reader checks every byte against the writer's counting pattern. One line
// per measurement:
//   serial receiver=kestrova round=1 mb_per_s=312.5
// after N rounds (3 unless told) the medians:
//   median reference=... kestrova=... ratio=...
// and with logging on, the GUI's lateness (a 10 ms timer against when it
// was due) and RssAnon at the end:
//   serial_log round=1 mb_per_s=... lateness_p99_ms=... rss_anon_kb=...
//   median_log mb_per_s=... lateness_p99_ms=... rss_anon_kb=...

#include "Application.h"
#include "MainWindow.h"
#include "gui_probes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBlock = 64 * 1024;
constexpr int kWarmUpMs = 300;

struct Settings
{
    double seconds = 2;
    int rounds = 3;
    bool pageOnly = false; // --page-only: for a profiler, the page alone
};

// The byte at a position of the writer's stream.
inline unsigned char patternAt(unsigned long long position)
{
    return static_cast<unsigned char>((position * 7 + (position >> 13)) & 0xff);
}

// A pseudo-terminal pair, the terminal raw, and the thread writing into it.
class PtyWriter
{
public:
    PtyWriter()
    {
        int slave = -1;
        char name[256] = {};
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return;
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        ::close(slave);
        // A write never blocks, so that the thread sees when to stop.
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_path = name;
        m_thread = std::thread([this] { write(); });
    }
    ~PtyWriter()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_master >= 0)
            ::close(m_master);
    }
    const std::string &path() const { return m_path; }
    bool valid() const { return !m_path.empty(); }

private:
    void write()
    {
        std::vector<unsigned char> block(kBlock);
        unsigned long long position = 0;
        std::size_t done = kBlock;
        while (!m_stop) {
            if (done == kBlock) {
                for (int i = 0; i < kBlock; ++i)
                    block[i] = patternAt(position + i);
                done = 0;
            }
            pollfd ready{m_master, POLLOUT, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t n = ::write(m_master, block.data() + done, kBlock - done);
            if (n > 0) {
                done += std::size_t(n);
                position += std::size_t(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                return;
            }
        }
    }

    int m_master = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Bytes counted over the measured seconds, after the warm-up; wait runs
// the receiver meanwhile (the event loop, or a sleep).
double rateOf(const Settings &settings, const std::function<unsigned long long()> &count,
              const std::function<void(int)> &wait)
{
    wait(kWarmUpMs);
    const unsigned long long before = count();
    QElapsedTimer clock;
    clock.start();
    wait(int(settings.seconds * 1000));
    const unsigned long long after = count();
    return double(after - before) / (double(clock.nsecsElapsed()) / 1e9) / 1e6;
}

// The C reader: poll and read 64 KiB at a time, checking each byte.
double measureReference(const Settings &settings, bool &intact)
{
    PtyWriter writer;
    if (!writer.valid())
        return 0;
    const int fd = ::open(writer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::atomic<unsigned long long> received{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> wrong{false};
    std::thread reader([&] {
        std::vector<unsigned char> buffer(kBlock);
        unsigned long long position = 0;
        while (!stop) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[std::size_t(i)] != patternAt(position + std::size_t(i)))
                    wrong = true;
            }
            position += std::size_t(n);
            received = position;
        }
    });
    const double rate = rateOf(
        settings, [&] { return received.load(); },
        [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    stop = true;
    reader.join();
    ::close(fd);
    intact = !wrong;
    return rate;
}

struct PageRun
{
    double mbPerS = 0;
    double lateP99 = 0;
    long rssAnonKb = 0;
};

// The serial page, opened on a fresh pair through its fields.
PageRun measureKestrova(const Settings &settings, bool logging)
{
    PageRun run;
    PtyWriter writer;
    if (!writer.valid())
        return run;
    const std::unique_ptr<QWidget> window = CreateMainWindow();
    window->show();
    auto *page = window->findChild<QWidget *>(QStringLiteral("TabSheetSerial"));
    window->findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentWidget(page);
    window->findChild<QCheckBox *>(QStringLiteral("CbSerialShowReceiveData"))->setChecked(logging);
    window->findChild<QComboBox *>(QStringLiteral("CmbSerialPort"))->setEditText(QString::fromStdString(writer.path()));
    window->findChild<QPushButton *>(QStringLiteral("BtnSerialOpen"))->click();
    auto *total = window->findChild<QWidget *>(QStringLiteral("EdtSerialReceiveCount"));
    const auto count = [total] { return total->property("text").toString().toULongLong(); };
    TimerLateness lateness;
    // Not QTest::qWait, which sleeps 10 ms whenever no event is waiting:
    // a terminal's 4 KiB buffer fills in far less.
    run.mbPerS = rateOf(settings, count, [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    });
    run.lateP99 = lateness.p99();
    run.rssAnonKb = statusKb("RssAnon");
    window->close();
    return run;
}

Settings settingsOf(const QStringList &arguments)
{
    Settings settings;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--seconds"))
            settings.seconds = arguments[i + 1].toDouble();
        else if (arguments[i] == QLatin1String("--rounds"))
            settings.rounds = arguments[i + 1].toInt();
    }
    settings.pageOnly = arguments.contains(QLatin1String("--page-only"));
    settings.seconds = std::max(settings.seconds, 0.1);
    settings.rounds = std::max(settings.rounds, 1);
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
    // The captures, and the command history, go to folders of the bench's own.
    QStandardPaths::setTestModeEnabled(true);
    const Settings settings = settingsOf(QCoreApplication::arguments());

    std::vector<double> reference, kestrova;
    bool allIntact = true;
    for (int round = 1; round <= settings.rounds; ++round) {
        bool intact = false;
        const double ref = settings.pageOnly ? 0 : measureReference(settings, intact);
        allIntact = allIntact && intact;
        std::printf("serial receiver=reference round=%d mb_per_s=%.1f intact=%d\n", round, ref, int(intact));
        const PageRun page = measureKestrova(settings, false);
        std::printf("serial receiver=kestrova round=%d mb_per_s=%.1f\n", round, page.mbPerS);
        std::fflush(stdout);
        reference.push_back(ref);
        kestrova.push_back(page.mbPerS);
    }
    const double ref = median(reference);
    const double page = median(kestrova);
    std::printf("median reference=%.1f kestrova=%.1f ratio=%.2f intact=%d\n", ref, page, ref > 0 ? page / ref : 0.0,
                int(allIntact));
    std::fflush(stdout);

    std::vector<double> logged, late, rss;
    for (int round = 1; round <= settings.rounds; ++round) {
        const PageRun run = measureKestrova(settings, true);
        std::printf("serial_log round=%d mb_per_s=%.1f lateness_p99_ms=%.1f rss_anon_kb=%ld\n", round, run.mbPerS,
                    run.lateP99, run.rssAnonKb);
        std::fflush(stdout);
        logged.push_back(run.mbPerS);
        late.push_back(run.lateP99);
        rss.push_back(double(run.rssAnonKb));
    }
    std::printf("median_log mb_per_s=%.1f lateness_p99_ms=%.1f rss_anon_kb=%.0f\n", median(logged), median(late),
                median(rss));
    return 0;
}
