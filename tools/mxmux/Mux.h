// One run of the tool: demux the input, transcode what the format cannot
// carry, drive the plug-in, report.
#pragma once

#include <cstdint>
#include <string>

#include "Error.h"
#include "Plan.h"
#include "OutputFile.h"

namespace mxmux {

struct MuxOptions {
    std::string input;
    std::string output;
    uint32_t fileFourcc = 0;
    StreamChoice choice;
    ConvertOptions convert;
    bool multi = false;
    bool quiet = false;
    bool verbose = false;  // libav's warnings on stderr
    bool overwrite = false;
    // --split: the output in parts under this many bytes, cut at key
    // frames; 0: one file (--split none); -1: not asked (for players
    // whose media is FAT32, parts under 4 GiB).
    int64_t split = -1;
};

// How the run ended: a failure's sentence not yet said, if any (failures
// while the threads run are told as they happen). The file is written under a temporary name beside the output and renamed
// onto it when finished, so a failure leaves whatever was at the output as
// it was; the temporary file is kept only when writing it failed (a full
// disk) after its header area was whole, for mxmux repair.
Error runMux(const Plugin& plugin, const MuxOptions& options);

}  // namespace mxmux
