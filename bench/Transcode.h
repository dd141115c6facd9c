// transcode-h264, transcode-divx: the host tool converting an H.264 + AAC MP4
// against the ffmpeg command line doing the same work with the same encoders.
#pragma once

#include <string>
#include <vector>

#include "Bench.h"
#include "Report.h"

namespace bench {

inline constexpr const char* transcodeNames[] = {"transcode-h264", "transcode-divx"};

// The chosen scenarios (both when `only` is empty or "transcode"), in one run: the source is
// made once. A scenario that cannot run here prints a line saying why and is
// left out of the summaries.
std::vector<Summary> runTranscodes(const Options& o, const std::string& dir, const std::string& tool, int rounds);

}  // namespace bench
