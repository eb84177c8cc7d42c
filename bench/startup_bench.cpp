// Start-up of Kestrova against a minimal Qt Widgets window
// (startup_window), started in turns, --runs times each: the time from
// just before exec to the first painted frame, which each program reports
// on its standard output (KESTROVA_REPORT_FIRST_PAINT, the same code in
// both, on the monotonic clock every process shares), then after
// --idle-ms of idling its threads and RssAnon from /proc/PID/status and
// its threads' names. Each program is ended with SIGTERM and waited for.
// Both run with the same environment: the caller's, with the
// configuration, cache and data folders in one fresh folder of this run,
// so the first run of each is a first start and the rest are not.
//
// Prints a line per run and one "summary" line of medians:
//   run=R program=kestrova|reference first_paint_ms=F threads=T rss_anon_kb=A thread_names=a,b,...
//   summary kestrova_ms=.. reference_ms=.. ratio_ms=.. kestrova_threads=.. reference_threads=..
//           kestrova_rss_anon_kb=.. reference_rss_anon_kb=..
// ratio_ms is the median of the runs' ratios.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Sample
{
    double firstPaintMs = -1;
    long threads = -1;
    long rssAnonKb = -1;
    std::string threadNames;
};

long statusField(pid_t pid, const char *name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

std::string threadNames(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> names;
    if (DIR *dir = opendir(tasks.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            for (char &c : name)
                if (c == ' ' || c == ',')
                    c = '_';
            names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string &name : names)
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

long long monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Sample startOnce(const std::string &program, int idleMs)
{
    Sample sample;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return sample;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    const long long before = monotonicNs();
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (failed) {
        std::fprintf(stderr, "startup_bench: cannot start %s: %s\n", program.c_str(), std::strerror(failed));
        close(out[0]);
        return sample;
    }
    std::string text;
    char buffer[256];
    while (text.find('\n') == std::string::npos) {
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    const std::string key = "first_paint_ns=";
    const size_t at = text.find(key);
    if (at != std::string::npos)
        sample.firstPaintMs = double(std::strtoll(text.c_str() + at + key.size(), nullptr, 10) - before) / 1e6;
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
    sample.threads = statusField(pid, "Threads");
    sample.rssAnonKb = statusField(pid, "RssAnon");
    sample.threadNames = threadNames(pid);
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(out[0]);
    return sample;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    std::string kestrova, reference;
    int runs = 15;
    int idleMs = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--kestrova")
            kestrova = argv[i + 1];
        else if (option == "--reference")
            reference = argv[i + 1];
        else if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--idle-ms")
            idleMs = std::max(0, std::atoi(argv[i + 1]));
    }
    if (kestrova.empty() || reference.empty()) {
        std::fprintf(stderr, "usage: startup_bench --kestrova PATH --reference PATH [--runs N] [--idle-ms MS]\n");
        return 2;
    }
    char folder[] = "/tmp/kestrova-startup.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("startup_bench: mkdtemp");
        return 1;
    }
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        setenv(name, (std::string(folder) + "/" + name).c_str(), 1);
    setenv("KESTROVA_REPORT_FIRST_PAINT", "1", 1);

    std::vector<double> kMs, rMs, ratios, kThreads, rThreads, kAnon, rAnon;
    bool complete = true;
    for (int run = 1; run <= runs; ++run) {
        const Sample r = startOnce(reference, idleMs);
        const Sample k = startOnce(kestrova, idleMs);
        for (const auto &[name, sample] : {std::pair{"reference", &r}, std::pair{"kestrova", &k}})
            std::printf("run=%d program=%s first_paint_ms=%.2f threads=%ld rss_anon_kb=%ld thread_names=%s\n", run,
                        name, sample->firstPaintMs, sample->threads, sample->rssAnonKb, sample->threadNames.c_str());
        std::fflush(stdout);
        if (k.firstPaintMs < 0 || r.firstPaintMs <= 0) {
            complete = false;
            continue;
        }
        kMs.push_back(k.firstPaintMs);
        rMs.push_back(r.firstPaintMs);
        ratios.push_back(k.firstPaintMs / r.firstPaintMs);
        kThreads.push_back(double(k.threads));
        rThreads.push_back(double(r.threads));
        kAnon.push_back(double(k.rssAnonKb));
        rAnon.push_back(double(r.rssAnonKb));
    }
    std::printf("summary kestrova_ms=%.2f reference_ms=%.2f ratio_ms=%.3f ratio_min=%.3f ratio_max=%.3f "
                "kestrova_threads=%.0f reference_threads=%.0f kestrova_rss_anon_kb=%.0f reference_rss_anon_kb=%.0f "
                "complete=%d\n",
                median(kMs), median(rMs), median(ratios),
                ratios.empty() ? -1 : *std::min_element(ratios.begin(), ratios.end()),
                ratios.empty() ? -1 : *std::max_element(ratios.begin(), ratios.end()), median(kThreads),
                median(rThreads), median(kAnon), median(rAnon), complete ? 1 : 0);
    std::filesystem::remove_all(folder);
    return complete ? 0 : 1;
}
