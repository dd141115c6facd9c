// What a finished mux tells: one line on the file and its streams, made
// from the counts the pipelines and the sink report, and warnings about
// what the file cannot keep of the input.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#ifdef MXMUX_JSON
#include <nlohmann/json.hpp>
#endif

#include "Mux.h"
#include "Pipelines.h"
#include "Plan.h"

namespace mxmux {

// A warning's sentence (after "mxmux: warning: ") and its stable code for
// programs (docs/mxmux.md lists them).
struct Warning {
    const char* code;
    std::string text;
};

// offset: the audio's start after the video's, as written; files: the
// output's parts, in order (one: not split). To out: standard output, or
// standard error when standard output carries progress lines.
void printSummary(std::FILE* out, const MuxOptions& options, const Plan& plan, const Counters& counts, double offset,
                  const std::vector<std::string>& files);
// What the file cannot keep of the input, and how to keep it.
std::vector<Warning> warningsOf(const MuxOptions& options, const Plan& plan, const Counters& counts);
void printWarning(const Warning& warning);

#ifdef MXMUX_JSON
// The summary's figures as JSON, from the same counts as its sentence;
// warnings: all the run said, in order.
nlohmann::ordered_json summaryJson(const MuxOptions& options, const Plan& plan, const Counters& counts, double offset,
                           const std::vector<std::string>& files, const std::vector<Warning>& warnings);
#endif

}  // namespace mxmux
