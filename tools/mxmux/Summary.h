// What a finished mux tells: one line on the file and its streams, made
// from the counts the pipelines and the sink report, and warnings about
// what the file cannot keep of the input.
#pragma once

#include <string>
#include <vector>

#include "Mux.h"
#include "Pipelines.h"
#include "Plan.h"

namespace mxmux {

// offset: the audio's start after the video's, as written; files: the
// output's parts, in order (one: not split).
void printSummary(const MuxOptions& options, const Plan& plan, const Counters& counts, double offset,
                  const std::vector<std::string>& files);
void printWarnings(const MuxOptions& options, const Plan& plan, const Counters& counts);

}  // namespace mxmux
