// The three writers of a scenario:
//   limit: write(2) through a 1 MiB buffer, exactly as many bytes as our file;
//   ours:  the plug-in, loaded at run time and driven through its table slots;
//   peer:  libavformat's AVI muxer, fed the same packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Payload.h"
#include "Scenarios.h"
#include "hostkit/Plugin.h"

namespace bench {

// The plug-in and its "AVI " entry.
struct Ours {
    hostkit::Plugin library;
    const FileFormatDesc* entry = nullptr;
};

std::unique_ptr<Ours> loadOurs(const std::string& path);

struct Run {
    double seconds = 0;
    uint64_t fileBytes = 0;
};

constexpr size_t limitBufferSize = size_t(1) << 20;

Run runOurs(const Ours& ours, const Scenario& s, uint64_t target, const std::string& path, PayloadStats* stats);
Run runLimit(const Scenario& s, uint64_t target, uint64_t ourFileBytes, const std::string& path);
Run runPeer(const Scenario& s, uint64_t target, const std::string& path);

}  // namespace bench
