// kestrova_bench: the real main window, headless, as the server under load.
//
//   kestrova_bench [--log on|off] [--echo on|off] [--show on|off] [--verify on|off]
//                  [--samples on|off] [--connections on|off] [--rules N] [--max-seconds S]
//                  [--autosave on|off] [--labels on|off]
//                  [--relay-to PORT] [--tls-cert FILE --tls-key FILE]
//
// Opens TFrmMain as the program does, sets "show received data" (--log)
// and "send back what was received" (--echo) on the server page, makes it
// listen on a port the system picks, and prints "port=N". While it runs, a
// 10 ms timer on the GUI thread measures how late the event loop gets to
// it. --show off keeps the window hidden: the difference is what painting
// costs under load. --connections on shows the server page's list of
// connections instead of its text log, so that the lateness includes what
// the list costs. --rules N gives the automatic replies N rules (a third
// each contains, starts with and equals 8 random printable characters)
// that the load's bytes never match: what matching every chunk against
// them costs. --verify on checks every byte the server page receives
// against the load generator's ingest pattern (pattern.h), at the system
// call, so that it holds with logging off too; the check costs what the C
// reference's sink pays for the same check. --samples on prints a "sample"
// line every second: RssAnon, and the lateness p99 and max of that second.
// --autosave on saves both logs as they grow ("自动保存…", the lines as
// shown) into a folder of the run's own, 100 MB a file and 3 files each;
// the report then gives autosave_bytes, what the files hold at the end.
// --labels on ticks "显示时间" and "显示来源" in both log views, so that
// every chunk is drawn with its time and source column.
// --relay-to PORT starts the relay page instead, forwarding each client to
// 127.0.0.1 at PORT, and shows its list of pairs with --connections on
// (--log sets its 显示接收到的内容; --echo does not apply).
// --tls-cert and --tls-key name the server's certificate and key (PEM) on
// the server page's TLS tab and tick 使用 TLS before it listens, as a user
// does; --verify, which reads the bytes at the system call, does not apply.
// Commands on standard input, one a line:
//   reset    measure from now on: lateness samples and peak RSS start afresh
//   report   print the report now
//   sort     sort the list of connections by each of its first columns,
//            both ways, and print the longest the GUI thread took
//   filter   select every row of the list, "只看所选", then "显示全部",
//            and print how long each took
//   close    click "关闭" and print how long the click took and how long
//            until the server holds no connection, the loop running
//   clear    click "clear the log" and print how long the GUI thread took
//   save raw|shown PATH
//            save the text log (its received bytes, or its lines as shown)
//            to PATH as "保存原始数据…" and "保存…" do once the file is
//            chosen, and print how long it took, the file in place
// End of standard input, SIGTERM, SIGINT or --max-seconds (default 300):
// print the report and quit. The report is one line of key=value pairs
// starting with "report"; warnings and message boxes seen are listed after
// it, one a line, starting with "warning:" and "message_box:".

#include "Application.h"
#include "LogAutoSave.h"
#include "LogView.h"
#include "MainWindow.h"
#include "RotatingFile.h"
#include "RulesModel.h"
#include "SendToolsStore.h"
#include "gui_probes.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include "pattern.h"
#include "unmatched_rules.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

// ------------------------------------------------------------ byte check
//
// The page's connections take their bytes through recv() and recvmsg();
// defining them (and accept4, to know a new stream starts) here puts the
// check in front of the system call for the whole program, without touching
// its code.

namespace {

struct StreamCheck
{
    bool on = false;
    std::vector<char> pattern;
    std::vector<std::uint64_t> offsets; // per descriptor
    unsigned long long verified = 0;
    unsigned long long errors = 0;
};

StreamCheck g_check;

} // namespace

extern "C" int accept4(int fd, sockaddr *address, socklen_t *length, int flags)
{
    const int taken = int(::syscall(SYS_accept4, fd, address, length, flags));
    if (g_check.on && taken >= 0) {
        if (std::size_t(taken) >= g_check.offsets.size())
            g_check.offsets.resize(std::size_t(taken) * 2 + 1);
        g_check.offsets[std::size_t(taken)] = 0;
    }
    return taken;
}

namespace {

// Checks the bytes a receive on fd put into its parts, in order.
void checkReceived(int fd, const iovec *parts, std::size_t count, ssize_t got, int flags)
{
    if (!g_check.on || got <= 0 || (flags & MSG_PEEK) || std::size_t(fd) >= g_check.offsets.size())
        return;
    std::uint64_t &offset = g_check.offsets[std::size_t(fd)];
    std::size_t left = std::size_t(got);
    bool matches = true;
    for (std::size_t i = 0; i < count && left > 0; ++i) {
        const std::size_t part = std::min(left, parts[i].iov_len);
        matches = matches
            && bench_pattern_matches(g_check.pattern.data(), offset + (std::size_t(got) - left),
                                     static_cast<const char *>(parts[i].iov_base), part);
        left -= part;
    }
    if (matches)
        g_check.verified += std::uint64_t(got);
    else
        ++g_check.errors;
    offset += std::uint64_t(got);
}

} // namespace

extern "C" ssize_t recv(int fd, void *buffer, size_t size, int flags)
{
    const ssize_t got = ::syscall(SYS_recvfrom, fd, buffer, size, flags, nullptr, nullptr);
    const iovec part{buffer, size};
    checkReceived(fd, &part, 1, got, flags);
    return got;
}

extern "C" ssize_t recvmsg(int fd, msghdr *message, int flags)
{
    const ssize_t got = ::syscall(SYS_recvmsg, fd, message, flags);
    checkReceived(fd, message->msg_iov, message->msg_iovlen, got, flags);
    return got;
}

namespace {

constexpr int kTickMs = 10;
// Kept so a flood of identical warnings can't grow without bound.
constexpr int kNotesKept = 20;

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

// Restarts the peak RSS (VmHWM) from the current RSS.
void resetPeakRss()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, "5", 1);
    ::close(fd);
}

QStringList g_warnings;
int g_warningCount = 0;
QtMessageHandler g_previousHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        ++g_warningCount;
        if (g_warnings.size() < kNotesKept && !g_warnings.contains(message))
            g_warnings.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// A message box would stop a headless run for good: each one is noted and
// closed with OK as soon as it shows. Paints are counted on the way.
class EventWatch final : public QObject
{
public:
    QStringList texts;
    int count = 0;
    // Widget paints since the last reset: what the GUI spends besides the sockets.
    qint64 paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        } else if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                ++count;
                if (texts.size() < kNotesKept && !texts.contains(box->text()))
                    texts.append(box->text());
                const QPointer<QMessageBox> guard(box);
                QTimer::singleShot(0, box, [guard] {
                    if (!guard)
                        return;
                    if (QAbstractButton *ok = guard->button(QMessageBox::Ok))
                        ok->click();
                    else
                        guard->reject();
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// How late the GUI thread gets to a timer that should fire every kTickMs.
class LatenessProbe final
{
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_samplesUs.reserve(1u << 16);
    }

    void start()
    {
        m_clock.start();
        m_last = -1;
        m_timer.start();
    }

    void reset()
    {
        m_samplesUs.clear();
        m_windowStart = 0;
        m_worstUs = 0;
        m_worstAtUs = 0;
        m_last = -1;
        m_clock.restart();
    }

    double seconds() const { return double(m_clock.nsecsElapsed()) / 1e9; }

    // p99 and max in milliseconds of the ticks since the last call.
    std::pair<double, double> sinceLastWindow()
    {
        std::vector<qint64> window(m_samplesUs.begin() + std::ptrdiff_t(std::min(m_windowStart, m_samplesUs.size())),
                                   m_samplesUs.end());
        m_windowStart = m_samplesUs.size();
        if (window.empty())
            return {0, 0};
        std::sort(window.begin(), window.end());
        const std::size_t at99 = std::min(window.size() - 1, std::size_t(0.99 * double(window.size())));
        return {double(window[at99]) / 1000.0, double(window.back()) / 1000.0};
    }

    // p50, p99 and max in milliseconds, when the max ended (seconds since
    // the start or reset), and the number of ticks.
    std::string summary() const
    {
        std::vector<qint64> sorted = m_samplesUs;
        std::sort(sorted.begin(), sorted.end());
        auto pick = [&](double q) -> double {
            if (sorted.empty())
                return 0;
            return double(sorted[std::min(sorted.size() - 1, std::size_t(q * double(sorted.size())))]) / 1000.0;
        };
        char text[240];
        std::snprintf(text, sizeof text,
                      "lateness_p50_ms=%.2f lateness_p99_ms=%.2f lateness_max_ms=%.2f lateness_max_at_s=%.2f ticks=%zu",
                      pick(0.50), pick(0.99), sorted.empty() ? 0.0 : double(sorted.back()) / 1000.0,
                      double(m_worstAtUs) / 1e6, sorted.size());
        return text;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed() / 1000;
        if (m_last >= 0) {
            const qint64 late = std::max<qint64>(0, now - m_last - kTickMs * 1000);
            m_samplesUs.push_back(late);
            if (late > m_worstUs) {
                m_worstUs = late;
                m_worstAtUs = now;
            }
        }
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<qint64> m_samplesUs;
    std::size_t m_windowStart = 0;
    // When the worst one ended, to tell which phase of a run it belongs to.
    qint64 m_worstUs = 0;
    qint64 m_worstAtUs = 0;
};

template<typename T>
T *control(QWidget &window, const char *name)
{
    auto *found = window.findChild<T *>(QLatin1String(name));
    if (!found) {
        std::fprintf(stderr, "kestrova_bench: the window has no %s\n", name);
        std::exit(2);
    }
    return found;
}

bool parseSwitch(const char *value, bool &out)
{
    if (std::strcmp(value, "on") == 0)
        out = true;
    else if (std::strcmp(value, "off") == 0)
        out = false;
    else
        return false;
    return true;
}

[[noreturn]] void usage()
{
    std::fprintf(
        stderr,
        "usage: kestrova_bench [--log on|off] [--echo on|off] [--show on|off] [--verify on|off] [--relay-to PORT]\n"
        "                      [--samples on|off] [--connections on|off] [--rules N] [--max-seconds S]\n"
        "                      [--autosave on|off] [--labels on|off] [--tls-cert FILE --tls-key FILE]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    bool log = false;
    bool echo = false;
    bool show = true;
    bool verify = false;
    bool samples = false;
    bool connections = false;
    bool autoSave = false;
    bool labels = false;
    int maxSeconds = 300;
    int rules = 0;
    int relayTo = 0;
    QString tlsCertificate;
    QString tlsKey;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (arg == "--log" && parseSwitch(value, log))
            continue;
        if (arg == "--echo" && parseSwitch(value, echo))
            continue;
        if (arg == "--show" && parseSwitch(value, show))
            continue;
        if (arg == "--verify" && parseSwitch(value, verify))
            continue;
        if (arg == "--samples" && parseSwitch(value, samples))
            continue;
        if (arg == "--connections" && parseSwitch(value, connections))
            continue;
        if (arg == "--autosave" && parseSwitch(value, autoSave))
            continue;
        if (arg == "--labels" && parseSwitch(value, labels))
            continue;
        if (arg == "--max-seconds" && (maxSeconds = std::atoi(value)) > 0)
            continue;
        if (arg == "--rules" && (rules = std::atoi(value)) >= 0)
            continue;
        if (arg == "--relay-to" && (relayTo = std::atoi(value)) > 0)
            continue;
        if (arg == "--tls-cert") {
            tlsCertificate = QString::fromLocal8Bit(value);
            continue;
        }
        if (arg == "--tls-key") {
            tlsKey = QString::fromLocal8Bit(value);
            continue;
        }
        usage();
    }
    const bool tls = !tlsCertificate.isEmpty();
    if (tls != !tlsKey.isEmpty() || (tls && (verify || relayTo > 0)))
        usage();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_previousHandler = qInstallMessageHandler(onQtMessage);

    if (verify) {
        g_check.pattern.resize(2 * BENCH_PATTERN_PERIOD);
        bench_pattern_fill(g_check.pattern.data());
        g_check.on = true;
    }

    // The send tools' presets and rules are read from, and written to, a
    // folder of the run's own: never the user's.
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    QApplication application(argc, argv);
    SetUpApplication();
    EventWatch watch;
    application.installEventFilter(&watch);

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        std::perror("pipe2");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const std::unique_ptr<QWidget> mainWindow = CreateMainWindow();

    QWidget &window = *mainWindow;
    if (show)
        window.show();

    auto *port = control<QLineEdit>(window, "EdtServerPort");
    auto *listen = control<QPushButton>(window, "BtnListen");
    auto *showReceived = control<QCheckBox>(window, "CbShowReceiveData");
    auto *reply = control<QCheckBox>(window, "CbReply");
    // Read through its text property, whatever kind of field it is.
    auto *receiveCount = control<QWidget>(window, "EdtReceiveCount");
    auto *clearLog = control<QPushButton>(window, "BtnClearServerLog");

    if (connections)
        control<QTabWidget>(window, "PageControl2")->setCurrentIndex(2);
    if (rules > 0) {
        const QList<ReplyRule> list = UnmatchedRules(rules);
        auto *store = window.findChild<SendToolsStore *>(QStringLiteral("SendToolsStore"));
        if (!store || !store->rules()->setRules(list)) {
            std::fprintf(stderr, "kestrova_bench: %d rules not taken\n", rules);
            return 2;
        }
    }
    const QTemporaryDir autoSaveFolder;
    const QStringList savedPaths = {autoSaveFolder.filePath(QStringLiteral("text.log")),
                                    autoSaveFolder.filePath(QStringLiteral("hex.log"))};
    if (autoSave) {
        const char *names[] = {"MemoASCII", "MemoHEX"};
        for (int i = 0; i < 2; ++i)
            control<LogView>(window, names[i])
                ->autoSave()
                ->start({savedPaths[i], LogSaveRequest::Content::Shown, 100LL * 1024 * 1024, 3});
    }
    if (relayTo > 0)
        showReceived = control<QCheckBox>(window, "CbRelayShowReceiveData");
    if (labels) {
        for (const char *name : {"MemoASCII", "MemoHEX"}) {
            for (QAction *labelSwitch : control<LogView>(window, name)->findChildren<QAction *>()) {
                if (labelSwitch->text() == QStringLiteral("显示时间")
                    || labelSwitch->text() == QStringLiteral("显示来源"))
                    labelSwitch->setChecked(true);
            }
        }
    }
    showReceived->setChecked(log);
    reply->setChecked(echo);
    if (tls) {
        control<QLineEdit>(window, "ServerCertificateFile")->setText(tlsCertificate);
        control<QLineEdit>(window, "ServerKeyFile")->setText(tlsKey);
        control<QCheckBox>(window, "ServerUseTls")->setChecked(true);
    }
    if (relayTo > 0) {
        control<QTabWidget>(window, "PageControl1")->setCurrentIndex(3);
        if (connections)
            control<QTabWidget>(window, "PageControlRelay")->setCurrentIndex(2);
        port = control<QLineEdit>(window, "EdtRelayPort");
        control<QLineEdit>(window, "EdtRelayTargetAddress")->setText(QStringLiteral("127.0.0.1"));
        control<QLineEdit>(window, "EdtRelayTargetPort")->setText(QString::number(relayTo));
        listen = control<QPushButton>(window, "BtnRelayStart");
        receiveCount = control<QWidget>(window, "EdtRelayReceiveCount");
    }
    // Port 0: the system picks one, and the page shows it once listening.
    port->setText(QStringLiteral("0"));
    listen->click();
    bool ok = false;
    const int picked = port->text().toInt(&ok);
    if (!ok || picked <= 0) {
        std::fprintf(stderr, "kestrova_bench: not listening (port field: \"%s\")\n", qPrintable(port->text()));
        for (const QString &text : watch.texts)
            std::fprintf(stderr, "message_box: %s\n", qPrintable(text));
        return 1;
    }

    LatenessProbe probe;
    long rssStartKb = statusKb("VmRSS");
    long rssAnonPeakKb = statusKb("RssAnon");
    const auto report = [&] {
        const std::string lateness = probe.summary();
        rssAnonPeakKb = std::max(rssAnonPeakKb, statusKb("RssAnon"));
        std::printf("report log=%s echo=%s tls=%s %s seconds=%.2f vmrss_start_kb=%ld vmhwm_kb=%ld vmrss_kb=%ld "
                    "rss_anon_kb=%ld rss_anon_peak_kb=%ld received=%s paint_events=%lld warnings=%d "
                    "message_boxes=%d",
                    log ? "on" : "off", echo ? "on" : "off", tls ? "on" : "off", lateness.c_str(), probe.seconds(),
                    rssStartKb, statusKb("VmHWM"), statusKb("VmRSS"), statusKb("RssAnon"), rssAnonPeakKb,
                    qPrintable(receiveCount->property("text").toString()), static_cast<long long>(watch.paints),
                    g_warningCount, watch.count);
        if (verify)
            std::printf(" verified_bytes=%llu content_errors=%llu", g_check.verified, g_check.errors);
        if (autoSave) {
            qint64 bytes = 0;
            for (const QString &path : savedPaths) {
                for (int index = 0; index < 3; ++index)
                    bytes += QFileInfo(RotatingFile::nameOf(path, index)).size();
            }
            std::printf(" autosave_bytes=%lld", static_cast<long long>(bytes));
        }
        std::printf("\n");
        for (const QString &text : g_warnings)
            std::printf("warning: %s\n", qPrintable(text));
        for (const QString &text : watch.texts)
            std::printf("message_box: %s\n", qPrintable(text.simplified()));
        std::fflush(stdout);
    };
    bool finished = false;
    const auto finish = [&] {
        if (finished)
            return;
        finished = true;
        report();
        QApplication::exit(0);
    };

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char drain[64];
        while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
        }
        finish();
    });

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (got <= 0) {
            input.setEnabled(false);
            finish();
            return;
        }
        pending.append(buffer, std::size_t(got));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "reset") {
                probe.reset();
                watch.paints = 0;
                resetPeakRss();
                rssStartKb = statusKb("VmRSS");
                rssAnonPeakKb = statusKb("RssAnon");
            } else if (command == "clear") {
                const long before = statusKb("RssAnon");
                QElapsedTimer clock;
                clock.start();
                clearLog->click();
                const double ms = double(clock.nsecsElapsed()) / 1e6;
                std::printf("clear clear_ms=%.2f rss_anon_before_kb=%ld rss_anon_after_kb=%ld received_after=%s\n", ms,
                            before, statusKb("RssAnon"), qPrintable(receiveCount->property("text").toString()));
                std::fflush(stdout);
            } else if (command == "report") {
                report();
            } else if (command == "sort" || command == "filter") {
                auto *view = control<QTableView>(window, "ConnectionsView");
                QElapsedTimer clock;
                double longestMs = 0;
                const auto timed = [&](const auto &step) {
                    clock.start();
                    step();
                    QCoreApplication::processEvents();
                    const double ms = double(clock.nsecsElapsed()) / 1e6;
                    longestMs = std::max(longestMs, ms);
                    return ms;
                };
                if (command == "sort") {
                    for (int column = 0; column < 4; ++column) {
                        for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder})
                            timed([&] { view->sortByColumn(column, order); });
                    }
                    std::printf("sort rows=%d sort_max_ms=%.2f\n", view->model()->rowCount(), longestMs);
                } else {
                    const auto viewAction = [&](const char *text) {
                        for (QAction *each : view->actions()) {
                            if (each->text() == QString::fromUtf8(text))
                                return each;
                        }
                        return static_cast<QAction *>(nullptr);
                    };
                    QAction *only = viewAction("只看所选");
                    QAction *all = viewAction("显示全部");
                    const double selectMs = timed([&] { view->selectAll(); });
                    const double onlyMs = only ? timed([&] { only->trigger(); }) : -1;
                    const double allMs = all ? timed([&] { all->trigger(); }) : -1;
                    std::printf("filter rows=%d select_ms=%.2f only_ms=%.2f all_ms=%.2f filter_max_ms=%.2f\n",
                                view->model()->rowCount(), selectMs, onlyMs, allMs, longestMs);
                }
                std::fflush(stdout);
            } else if (command == "close") {
                auto *view = control<QTableView>(window, "ConnectionsView");
                QElapsedTimer clock;
                clock.start();
                listen->click();
                const double clickMs = double(clock.nsecsElapsed()) / 1e6;
                // The rows go once their connections are deleted, on later turns.
                QTimer *poll = new QTimer(&window);
                QObject::connect(poll, &QTimer::timeout, [poll, view, clock, clickMs] {
                    if (view->model()->rowCount() > 0 && clock.elapsed() < 10000)
                        return;
                    std::printf("close click_ms=%.2f closed_ms=%lld rows_left=%d\n", clickMs,
                                static_cast<long long>(clock.elapsed()), view->model()->rowCount());
                    std::fflush(stdout);
                    poll->deleteLater();
                });
                poll->start(5);
            } else if (command.rfind("save ", 0) == 0) {
                const std::size_t space = command.find(' ', 5);
                const std::string content = command.substr(5, space - 5);
                const QString path = QString::fromStdString(command.substr(space + 1));
                LogView *textLog = control<LogView>(window, "MemoASCII");
                auto clock = std::make_shared<QElapsedTimer>();
                auto once = std::make_shared<QMetaObject::Connection>();
                *once = QObject::connect(textLog->logSave(), &LogSave::finished, [=](bool saved) {
                    QObject::disconnect(*once);
                    const double seconds = double(clock->nsecsElapsed()) / 1e9;
                    const qint64 bytes = QFileInfo(path).size();
                    std::printf("save content=%s saved=%d seconds=%.3f bytes=%lld mb_per_s=%.1f\n", content.c_str(),
                                saved ? 1 : 0, seconds, static_cast<long long>(bytes), double(bytes) / 1e6 / seconds);
                    std::fflush(stdout);
                });
                clock->start();
                textLog->saveTo(path, content == "raw" ? LogSaveRequest::Content::Raw : LogSaveRequest::Content::Shown);
            } else if (!command.empty()) {
                std::fprintf(stderr, "kestrova_bench: unknown command \"%s\"\n", command.c_str());
            }
        }
    });

    QTimer::singleShot(maxSeconds * 1000, &application, [&] {
        std::fprintf(stderr, "kestrova_bench: stopping after %d s\n", maxSeconds);
        finish();
    });

    QTimer sampler;
    if (samples) {
        sampler.setInterval(1000);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const auto [p99, worst] = probe.sinceLastWindow();
            const long anon = statusKb("RssAnon");
            rssAnonPeakKb = std::max(rssAnonPeakKb, anon);
            std::printf("sample t=%.1f rss_anon_kb=%ld late_p99_ms=%.1f late_max_ms=%.1f received=%s\n",
                        probe.seconds(), anon, p99, worst, qPrintable(receiveCount->property("text").toString()));
            std::fflush(stdout);
        });
        sampler.start();
    }

    std::printf("port=%d\n", picked);
    std::fflush(stdout);
    probe.start();
    return QApplication::exec();
}
