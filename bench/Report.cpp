/*
 * Turns the round times of the three writers into rates, ratios and a memory figure, prints them
 * as a table, and returns the main ones as a key=value line. Times are indexed first by writer
 * (limit, ours, peer) and then by round, and the ratios rely on the same round having the same
 * index for each writer.
 */
#include "Report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace bench {

// Works on its own copy, so sorting leaves the caller's round order intact. An even count averages
// the middle two: 1, 2, 3, 10 gives 2.5. An empty input gives zeros.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Spread s;
    if (v.empty()) return s;
    size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.min = v.front();
    s.max = v.back();
    return s;
}

namespace {

// Shortens a rate to fit its column: 2500000 becomes 2.50M, 25000 becomes 25.0k, and 2500 stays
// 2500.0.
std::string fmt(double v) {
    char buf[64];
    if (v >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2fM", v / 1e6);
    else if (v >= 1e4)
        std::snprintf(buf, sizeof buf, "%.1fk", v / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

Summary report(const char* name, const char* description, const std::string& sizes, uint64_t chunks,
               uint64_t payloadBytes, const std::vector<double> (&t)[3], double memoryAbove, uint64_t memoryChunks,
               const char* memoryNote) {
    std::printf("%s: %s\n", name, description);
    std::printf("  %" PRIu64 " chunks, %.1f MB payload; %s\n", chunks, payloadBytes / 1e6, sizes.c_str());
    std::printf("  %-6s %24s %28s\n", "writer", "MB/s median [min-max]", "chunks/s median [min-max]");
    for (int w = 0; w < 3; ++w) {
        std::vector<double> mbs, cps;
        for (double sec : t[w]) {
            mbs.push_back(payloadBytes / 1e6 / sec);
            cps.push_back(chunks / sec);
        }
        Spread a = spread(mbs), b = spread(cps);
        std::printf("  %-6s %8.0f [%6.0f-%6.0f] %10s [%7s-%7s]\n", writerNames[w], a.median, a.min, a.max,
                    fmt(b.median).c_str(), fmt(b.min).c_str(), fmt(b.max).c_str());
    }
    // Ratios are formed within a round before the median is taken, so a slow spell of the machine
    // tends to hit both sides. Ours is the divisor: limit 2 s against ours 4 s gives 0.500, and
    // above 1 means ours was faster.
    std::vector<double> vsLimit, vsPeer;
    for (size_t r = 0; r < t[1].size(); ++r) {
        vsLimit.push_back(t[0][r] / t[1][r]);
        vsPeer.push_back(t[2][r] / t[1][r]);
    }
    Spread l = spread(vsLimit), p = spread(vsPeer);
    std::printf("  ours/limit %.3f [%.3f-%.3f]   ours/peer %.3f [%.3f-%.3f]\n", l.median, l.min, l.max, p.median,
                p.min, p.max);
    // Bytes a chunk and MB per million chunks are the same number, as both units scale by 1e6.
    // memoryChunks must not be 0.
    double perChunk = memoryAbove / double(memoryChunks);
    std::printf("  ours peak memory: %.1f MiB above %s, %.2f MB per million chunks (%.2f bytes a chunk)\n\n",
                memoryAbove / 1048576.0, memoryNote, perChunk, perChunk);
    std::fflush(stdout);
    char figures[128];
    std::snprintf(figures, sizeof figures, "ours_vs_limit=%.3f ours_vs_peer=%.3f bytes_per_chunk=%.2f", l.median,
                  p.median, perChunk);
    return {name, figures};
}

}  // namespace bench
