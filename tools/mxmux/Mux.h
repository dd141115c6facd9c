// One run of the tool: demux the input, transcode what the format cannot
// carry, drive the plug-in, report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifdef MXMUX_JSON
#include <nlohmann/json.hpp>
#endif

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
    // --json: the summary as a JSON document on standard output, in place
    // of its sentence; --progress: where progress lines go ("-": standard
    // output, where the summary's sentence then gives way to standard error).
    bool json = false;
    std::string progress;
};

class ProgressLines;

// What a run tells a program, filled as it goes.
struct MuxReport {
    ProgressLines* progress = nullptr;  // --progress, opened
    std::vector<std::string> files;     // the output's parts in place
    bool written = false;               // the output is finished (maybe from a damaged input)
#ifdef MXMUX_JSON
    nlohmann::ordered_json summary;  // with --json, once written
#endif
};

// How the run ended: a failure's sentence not yet said, if any (failures
// while the threads run are told as they happen). The file is written under a temporary name beside the output and renamed
// onto it when finished, so a failure leaves whatever was at the output as
// it was; the temporary file is kept only when writing it failed (a full
// disk) after its header area was whole, for mxmux repair.
Error runMux(const Plugin& plugin, const MuxOptions& options, MuxReport& report);

}  // namespace mxmux
