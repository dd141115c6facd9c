// Child processes: our memory pass in a fresh process of its own, and the
// programs the remux scenario runs.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Payload.h"
#include "Scenarios.h"
#include "Writers.h"

namespace bench {

// The child's side of the memory pass: one run of ours, in a fresh process.
int memoryPass(const Ours& ours, const Scenario& s, uint64_t target, const std::string& path);

struct MemoryResult {
    uint64_t baseline = 0, peak = 0, fileBytes = 0;
    PayloadStats stats;
};

MemoryResult spawnMemoryPass(const std::vector<std::string>& baseArgs, const Scenario& s);

// Runs a program, its output to /dev/null unless shown; the child's usage in ru.
int spawn(const std::vector<std::string>& args, rusage* ru = nullptr);
double timedSpawn(const std::vector<std::string>& args, rusage* ru = nullptr);

// The peak resident memory of a program, in KiB. A forked child counts the
// parent's pages until it execs, so the program is started from a fresh
// small process of ours (mx_bench --rss-of PROGRAM ...).
uint64_t peakRssKiB(const std::vector<std::string>& args);

}  // namespace bench
