// The figures of a scenario: spreads over the rounds, the table of the
// three writers, the summary line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> v);

// One line a scenario for comparing runs: scenario=NAME then its figures as
// key=value pairs.
struct Summary {
    std::string name;
    std::string figures;
};

const char* const writerNames[3] = {"limit", "ours", "peer"};

// Rounds of N sides, the order reversed every other round; run(w) times side
// w once (writers: 0 limit, 1 ours, 2 peer).
template <typename T, size_t N, typename F>
void runRounds(int rounds, std::vector<T> (&t)[N], F&& run) {
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < N; ++k) {
            size_t which = round % 2 == 0 ? k : N - 1 - k;
            t[which].push_back(run(int(which)));
        }
}

// Prints one scenario's figures; memoryAbove is our peak above the baseline.
Summary report(const char* name, const char* description, const std::string& sizes, uint64_t chunks,
               uint64_t payloadBytes, const std::vector<double> (&t)[3], double memoryAbove, uint64_t memoryChunks,
               const char* memoryNote);

}  // namespace bench
