// The figures of a scenario: spreads over the rounds, the table of the
// three writers, the summary line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> v);

struct Summary {
    std::string name;
    double oursVsLimit = 0, oursVsPeer = 0, bytesPerChunk = 0;
};

const char* const writerNames[3] = {"limit", "ours", "peer"};

// Rounds of the three writers, the order reversed every other round; run(w)
// times writer w (0 limit, 1 ours, 2 peer) once.
template <typename F>
void runRounds(int rounds, std::vector<double> (&t)[3], F&& run) {
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < 3; ++k) {
            int which = round % 2 == 0 ? k : 2 - k;
            t[which].push_back(run(which));
        }
}

// Prints one scenario's figures; memoryAbove is our peak above the baseline.
Summary report(const char* name, const char* description, const std::string& sizes, uint64_t chunks,
               uint64_t payloadBytes, const std::vector<double> (&t)[3], double memoryAbove, uint64_t memoryChunks,
               const char* memoryNote);

}  // namespace bench
