// Child processes: our memory pass in a fresh process of its own, and the
// programs the remux and transcode scenarios run.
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

// Runs a program and gives back what it printed on standard output, with its
// wait status.
std::string capture(const std::vector<std::string>& args, int& status);

// Runs a program, its output to /dev/null unless shown; the child's usage in ru.
int spawn(const std::vector<std::string>& args, rusage* ru = nullptr);
double timedSpawn(const std::vector<std::string>& args, rusage* ru = nullptr);

// The peak resident memory of a program, in KiB. A forked child counts the
// parent's pages until it execs, so the program is started from a fresh
// small process of ours (mx_bench --rss-of PROGRAM ...).
uint64_t peakRssKiB(const std::vector<std::string>& args);

struct ChildUsage {
    double seconds = 0;     // wall clock, from fork to exit
    double cpuSeconds = 0;  // user + system
    uint64_t peakKiB = 0;
};

// One timed run of a program through the same fresh process; the program
// must succeed.
ChildUsage measureChild(const std::vector<std::string>& args);

// The fresh process's side: runs the program and prints its usage for
// measureChild; returns the program's exit code.
int reportChildUsage(const std::vector<std::string>& args);

}  // namespace bench
