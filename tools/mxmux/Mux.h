// One run of the tool: demux the input, drive the plug-in, report.
#pragma once

#include <cstdint>
#include <string>

#include "Plan.h"
#include "Plugin.h"

namespace mxmux {

struct MuxOptions {
    std::string input;
    std::string output;
    uint32_t fileFourcc = 0;
    StreamChoice choice;
    bool multi = false;
    bool quiet = false;
};

// The exit code; every failure has printed one sentence on stderr and
// left no output file behind.
int runMux(const Plugin& plugin, const MuxOptions& options);

}  // namespace mxmux
