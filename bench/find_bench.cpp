// The speed of finding in a large capture against the disk's own read rate:
// fills a capture of two connections' chunks (lower-case letters only),
// ends it with a pattern of capitals, lets the writer write it all, then
// in each round reads the capture's data file front to back in 4 MiB
// blocks (what dd bs=4M does; the reference) and finds the pattern from the
// start, in turn (every other round finds first), each with the capture's
// pages dropped from the page cache first, so both read the disk. Prints the rounds and the medians as key=value lines.
// Removes the capture at the end.
//
//   find_bench [--megabytes N] [--chunk BYTES] [--rounds N]

#include "Capture.h"
#include "CaptureFolder.h"
#include "CaptureSearch.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kMB = 1000 * 1000;
const QByteArray kPattern = "KESTROVA-FIND-BENCH";

// Every file of the captures this program made.
QStringList captureFiles()
{
    QStringList files;
    const QString prefix = QStringLiteral("%1-").arg(QCoreApplication::applicationPid());
    QDirIterator it(CaptureFolder::root(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().dir().dirName().startsWith(prefix))
            files.append(path);
    }
    return files;
}

// Writes the files' dirty pages and drops them all from the page cache.
void dropCached(const QStringList &files)
{
    for (const QString &path : files) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The largest file: the capture's data.
QString dataFile(const QStringList &files)
{
    QString largest;
    qint64 size = -1;
    for (const QString &path : files) {
        if (QFileInfo(path).fileName().startsWith(QStringLiteral("data-")) && QFileInfo(path).size() > size) {
            size = QFileInfo(path).size();
            largest = path;
        }
    }
    return largest;
}

double readWholeFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> block(4 * 1024 * 1024);
    qint64 total = 0;
    QElapsedTimer timer;
    timer.start();
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;)
        total += got;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    ::close(fd);
    return double(total) / double(kMB) / seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    qint64 megabytes = 4000;
    qint64 chunk = 16384;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--megabytes"))
            megabytes = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--chunk"))
            chunk = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
    }

    Capture capture;
    capture.setFreeSpaceFloor(qint64(2) << 30);
    bool behind = false;
    QObject::connect(&capture, &Capture::caughtUp, [&behind] { behind = false; });
    const quint32 sources[] = {capture.sourceId(QStringLiteral("127.0.0.1:1")),
                               capture.sourceId(QStringLiteral("127.0.0.2:2"))};
    QByteArray letters(chunk, Qt::Uninitialized);
    quint32 state = 12345;
    QElapsedTimer filling;
    filling.start();
    for (qint64 written = 0, k = 0; written < megabytes * kMB && capture.isLogging(); ++k) {
        for (char &c : letters) {
            state = state * 1103515245u + 12345u;
            c = char('a' + (state >> 16) % 26);
        }
        capture.append(letters, Capture::Kind::Received, sources[k % 2]);
        written += chunk;
        behind = capture.isBehind();
        while (behind)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    capture.append(kPattern, Capture::Kind::Received, sources[0]);
    const qint64 size = capture.snapshot().size();
    while (capture.writtenBytes() < size && capture.isLogging())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!capture.isLogging()) {
        std::printf("error=%s\n", qPrintable(capture.stopReason()));
        return 1;
    }
    std::printf("capture_mb=%.0f chunk=%lld fill_s=%.1f\n", double(size) / double(kMB), chunk,
                double(filling.elapsed()) / 1000);

    const QStringList files = captureFiles();
    const QString data = dataFile(files);
    std::vector<double> reads;
    std::vector<double> finds;
    std::vector<double> ratios;
    const std::atomic<bool> stop{false};
    for (int round = 1; round <= rounds; ++round) {
        double read = 0;
        double find = 0;
        // In turn: every other round finds first.
        for (int turn = 0; turn < 2; ++turn) {
            dropCached(files);
            if ((turn + round) % 2 == 1) {
                read = readWholeFile(data);
                continue;
            }
            CaptureSearch search(
                capture.snapshot(), kPattern, [](const Capture::Record &) { return true; }, stop);
            QElapsedTimer timer;
            timer.start();
            const CaptureSearch::Result result = search.next(0);
            find = double(size) / double(kMB) / (double(timer.nsecsElapsed()) / 1e9);
            if (result.match.begin != size - kPattern.size()) {
                std::printf("error=pattern not found where it is (%lld)\n", result.match.begin);
                return 1;
            }
        }
        reads.push_back(read);
        finds.push_back(find);
        ratios.push_back(find / read);
        std::printf("round=%d read_mb_per_s=%.0f find_mb_per_s=%.0f ratio=%.2f\n", round, read, find, find / read);
        std::fflush(stdout);
    }
    // For information: the search alone, with the capture in the page cache.
    {
        CaptureSearch search(
            capture.snapshot(), kPattern, [](const Capture::Record &) { return true; }, stop);
        search.next(0);
        QElapsedTimer timer;
        timer.start();
        search.next(0);
        std::printf("find_cached_mb_per_s=%.0f\n", double(size) / double(kMB) / (double(timer.nsecsElapsed()) / 1e9));
    }
    std::printf("read_mb_per_s=%.0f find_mb_per_s=%.0f ratio=%.2f ratio_min=%.2f ratio_max=%.2f\n", median(reads),
                median(finds), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
