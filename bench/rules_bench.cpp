// rules_bench: the automatic replies' matching at scale, without a window.
//
//   rules_bench [--folded] [RULES...]   (default: 0 20000 1000000)
//
// For each count, makes that many rules as the reply tool keeps them (a
// third each contains, starts with and equals 8 random printable
// characters, with their compiled bytes) and the matcher over them, then
// matches 64 KiB chunks of the load generator's stream (pattern.h), which
// no rule matches; with --folded every other rule is case-insensitive, so
// each chunk is also folded and read by the second set of tries. Prints
// one line a count: the resident memory the rules
// and the matcher added, how long the matcher took to make, and the median
// time to match one chunk.

#include "ReplyRule.h"
#include "RuleMatcher.h"

#include <QElapsedTimer>
#include <QList>
#include <QRandomGenerator>

#include "pattern.h"
#include "unmatched_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

long residentKb()
{
    FILE *file = std::fopen("/proc/self/status", "r");
    if (!file)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(file);
    return kb;
}

void measure(int count, bool folded, const std::vector<char> &stream)
{
    const long before = residentKb();
    QList<ReplyRule> rules = UnmatchedRules(count);
    for (int k = 0; folded && k < count; k += 2)
        rules[k].caseInsensitive = true;
    QList<CompiledRule> compiled;
    compiled.reserve(count);
    for (const ReplyRule &rule : rules)
        compiled.append(Compile(rule));
    QElapsedTimer clock;
    clock.start();
    QList<RuleMatcher::Rule> matched;
    matched.reserve(count);
    for (int k = 0; k < count; ++k)
        matched.append({true, rules.at(k).match, compiled.at(k).pattern, rules.at(k).caseInsensitive, {}});
    const RuleMatcher matcher(matched);
    matched = {};
    const double buildMs = double(clock.nsecsElapsed()) / 1e6;
    const long after = residentKb();

    constexpr int chunk = 65536;
    std::vector<double> times;
    int found = 0;
    for (int round = 0; round < 200; ++round) {
        const std::size_t offset = std::size_t(QRandomGenerator::global()->bounded(BENCH_PATTERN_PERIOD));
        clock.restart();
        if (matcher.firstMatch(QByteArrayView(stream.data() + offset, chunk)) >= 0)
            ++found;
        times.push_back(double(clock.nsecsElapsed()) / 1e3);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("rules=%d folded=%d rss_kb=%ld matcher_kb=%lld build_ms=%.1f chunk_us=%.1f chunk_max_us=%.1f "
                "match_mb_per_s=%.0f matched=%d\n",
                count, int(folded), after - before, static_cast<long long>(matcher.bytesUsed() / 1024), buildMs, median,
                times.back(), chunk / median, found);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<char> stream(2 * BENCH_PATTERN_PERIOD);
    bench_pattern_fill(stream.data());
    std::vector<int> counts;
    bool folded = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folded") == 0)
            folded = true;
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {0, 20000, 1000000};
    for (const int count : counts)
        measure(count, folded, stream);
    return 0;
}
