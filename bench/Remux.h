// remux: the host tool against the ffmpeg command line on one MP4 input.
#pragma once

#include <string>

#include "Bench.h"
#include "Report.h"

namespace bench {

Summary runRemux(const Options& o, const std::string& dir, const std::string& tool);

}  // namespace bench
