// The speed of exporting a large capture as pcapng against the disk's own
// write rate: fills a capture of chunks received and sent over four
// connections (two IPv4, two IPv6) of sizes from 1 byte to 128 KiB, lets
// the writer write it all, then in each round, in turn (every other round
// exports first), times dd writing as many bytes into the folder with
// conv=fdatasync (the reference) and the export into the same folder, which
// ends with fdatasync too; every file is removed once measured. Rates are
// of the capture's bytes, in MB (10^6 bytes) a second. Then, where tshark
// is installed, has it read a small export of every kind of connection.
// Prints the rounds and the medians as key=value lines, and what the
// export added to the process's memory at most.
//
//   pcapng_bench [--megabytes N] [--rounds N] [--folder DIR]
//
// N megabytes are MiB, as bench/run.sh's BENCH_SAVE_MB (default 2048).

#include "Capture.h"
#include "PcapngExportJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kMB = 1e6;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The process's resident memory, from the kernel's count, in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

struct ExportResult
{
    bool exported = false;
    double seconds = 0;
    qint64 peakGrowth = 0; // resident memory above what it was at the start
};

ExportResult exportOnce(const Capture &capture, const QString &path)
{
    std::atomic<bool> finished{false};
    const qint64 before = residentBytes();
    ExportResult result;
    QElapsedTimer timer;
    timer.start();
    PcapngExportJob job(PcapngExportRequest::of(capture, path), {}, [&finished] { finished.store(true); });
    while (!finished.load()) {
        result.peakGrowth = std::max(result.peakGrowth, residentBytes() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.exported = job.outcome() == PcapngExportJob::Outcome::Exported;
    return result;
}

// dd's seconds for writing mebibytes into path, with an fdatasync at the
// end, as the export ends.
double ddOnce(const QString &path, qint64 mebibytes)
{
    QProcess dd;
    QElapsedTimer timer;
    timer.start();
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path, QStringLiteral("bs=4M"),
              QStringLiteral("count=%1").arg((mebibytes + 3) / 4), QStringLiteral("conv=fdatasync")});
    if (!dd.waitForFinished(-1) || dd.exitCode() != 0)
        return 0;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile::remove(path);
    return seconds;
}

// Fills capture with mebibytes of chunks, waiting whenever the writer is
// behind; false when the capture stopped logging.
bool fill(Capture &capture, qint64 mebibytes)
{
    bool behind = false;
    QObject::connect(&capture, &Capture::caughtUp, [&behind] { behind = false; });
    const quint32 sources[] = {
        capture.sourceId(QStringLiteral("127.0.0.1:50001"), QStringLiteral("127.0.0.1:5000")),
        capture.sourceId(QStringLiteral("192.168.1.20:50002"), QStringLiteral("192.168.1.2:5000")),
        capture.sourceId(QStringLiteral("[::1]:50003"), QStringLiteral("[::1]:5000")),
        capture.sourceId(QStringLiteral("[fe80::2]:50004"), QStringLiteral("[fe80::1]:5000")),
    };
    constexpr qint64 kLargest = 128 * 1024;
    QByteArray pattern(2 * kLargest, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &c : pattern) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 16);
    }
    const qint64 total = mebibytes << 20;
    for (qint64 written = 0, k = 0; written < total && capture.isLogging(); ++k) {
        state = state * 1103515245u + 12345u;
        const qint64 size = std::min(total - written, 1 + qint64(state >> 8) % kLargest);
        const Capture::Kind kind = k % 3 == 2 ? Capture::Kind::Sent : Capture::Kind::Received;
        capture.append(pattern.mid(k % kLargest, size), kind, sources[k % 4]);
        written += size;
        behind = capture.isBehind();
        while (behind)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const qint64 size = capture.snapshot().size();
    while (capture.writtenBytes() < size && capture.isLogging())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return capture.isLogging();
}

// Has tshark read a small export of an IPv4, an IPv6 and a made-up source:
// "ok", "absent", or "FAILED: " and why.
QString tsharkVerdict(const QString &folder)
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        return QStringLiteral("absent");
    Capture capture;
    const quint32 sources[] = {
        capture.sourceId(QStringLiteral("127.0.0.1:50001"), QStringLiteral("127.0.0.1:5000")),
        capture.sourceId(QStringLiteral("[::1]:50003"), QStringLiteral("[::1]:5000")),
        capture.sourceId(QStringLiteral("made-up")),
    };
    for (int k = 0; k < 30; ++k) {
        const QByteArray bytes(k % 5 == 0 ? 200000 : 100 + k, char('a' + k));
        capture.append(bytes, k % 2 ? Capture::Kind::Sent : Capture::Kind::Received, sources[k % 3]);
    }
    const QString path = QDir(folder).filePath(QStringLiteral("pcapng-bench-small.pcapng"));
    if (!exportOnce(capture, path).exported)
        return QStringLiteral("FAILED: the small export was not written");
    QProcess process;
    QTemporaryDir home;
    // No profile of the user's, which could add warnings of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    process.setProcessEnvironment(environment);
    process.start(tshark,
                  {QStringLiteral("-r"), path, QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("io,stat,0"),
                   QStringLiteral("-z"), QStringLiteral("expert,warn")});
    const bool ran = process.waitForFinished(120000);
    QFile::remove(path);
    QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    // Said of the user it runs as, whatever the file.
    errors.remove(QRegularExpression(QStringLiteral("^Running as user .*dangerous\\.\\n?")));
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (!ran || process.exitCode() != 0 || !errors.trimmed().isEmpty())
        return QStringLiteral("FAILED: exit %1: %2").arg(process.exitCode()).arg(errors.simplified());
    // The expert's table lists warnings and errors only when there are some.
    if (output.contains(QStringLiteral("Warns (")) || output.contains(QStringLiteral("Errors (")))
        return QStringLiteral("FAILED: expert: ") + output.simplified();
    return QStringLiteral("ok");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    qint64 megabytes = qEnvironmentVariableIntValue("BENCH_SAVE_MB");
    if (megabytes <= 0)
        megabytes = 2048;
    int rounds = 3;
    QString folder = QDir::tempPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--megabytes"))
            megabytes = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--folder"))
            folder = QString::fromLocal8Bit(argv[i + 1]);
    }

    Capture capture;
    capture.setFreeSpaceFloor(qint64(2) << 30);
    QElapsedTimer filling;
    filling.start();
    if (!fill(capture, megabytes)) {
        std::printf("error=%s\n", qPrintable(capture.stopReason()));
        return 1;
    }
    const qint64 size = capture.snapshot().size();
    std::printf("capture_mb=%.0f records=%lld fill_s=%.1f folder=%s\n", double(size) / kMB, capture.recordCount(),
                double(filling.elapsed()) / 1000, qPrintable(folder));
    std::fflush(stdout);

    const QString exportPath =
        QDir(folder).filePath(QStringLiteral("pcapng-bench.%1.pcapng").arg(application.applicationPid()));
    const QString ddPath =
        QDir(folder).filePath(QStringLiteral("pcapng-bench.%1.dd").arg(application.applicationPid()));
    std::vector<double> exports;
    std::vector<double> dds;
    std::vector<double> ratios;
    qint64 peakGrowth = 0;
    for (int round = 1; round <= rounds; ++round) {
        double ddRate = 0;
        double exportRate = 0;
        qint64 fileSize = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // Each starts on a disk with nothing else left to write, the
            // capture's files included.
            ::sync();
            if ((turn + round) % 2 == 1) {
                const double seconds = ddOnce(ddPath, megabytes);
                ddRate = seconds > 0 ? double(megabytes << 20) / kMB / seconds : 0;
                continue;
            }
            const ExportResult result = exportOnce(capture, exportPath);
            if (!result.exported) {
                std::printf("error=the export failed\n");
                QFile::remove(exportPath);
                return 1;
            }
            fileSize = QFileInfo(exportPath).size();
            QFile::remove(exportPath);
            exportRate = double(size) / kMB / result.seconds;
            peakGrowth = std::max(peakGrowth, result.peakGrowth);
        }
        exports.push_back(exportRate);
        dds.push_back(ddRate);
        ratios.push_back(ddRate > 0 ? exportRate / ddRate : 0);
        std::printf("round=%d dd_mb_per_s=%.0f export_mb_per_s=%.0f ratio=%.2f file_mb=%.0f\n", round, ddRate,
                    exportRate, ratios.back(), double(fileSize) / kMB);
        std::fflush(stdout);
    }
    std::printf("dd_mb_per_s=%.0f export_mb_per_s=%.0f ratio=%.2f ratio_min=%.2f ratio_max=%.2f "
                "export_memory_growth_mb=%.0f\n",
                median(dds), median(exports), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), double(peakGrowth) / kMB);
    std::printf("tshark=%s\n", qPrintable(tsharkVerdict(folder)));
    return 0;
}
