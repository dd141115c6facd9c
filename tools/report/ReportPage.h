// The report page of inspect --report: one self-contained HTML document
// (inline SVG and CSS, no script, nothing fetched) that draws what the
// reader and the check found: the file's layout to scale, each stream's bit
// rate a second, the decoder buffer under a players' profile, key frames,
// the interleave, and each finding at its time. Made from the same facts as
// the text check: aviread's file and problems, and the profile check's
// report with the engine's figures.
#pragma once

#include <string>
#include <vector>

#include "codecs/PlayerProfiles.h"
#include "tools/aviread/AviRead.h"
#include "tools/aviread/ProfileCheck.h"

namespace report {

struct PageFacts {
    const aviread::AviFile* file = nullptr;
    std::vector<std::string> problems;  // the structural check's sentences
    // The profile the buffer is drawn against, and what its check found;
    // null: none (a file not of MPEG-4 Part 2, and no --profile).
    const codecs::PlayerProfile* profile = nullptr;
    bool profileAsked = false;  // false: the default for MPEG-4 Part 2
    aviread::ProfileReport profileReport;
};

// Past this many frames the plots show a figure a second (or a few seconds:
// at most maxBins), so a long file's page stays small.
inline constexpr size_t perFrameLimit = 3000;
inline constexpr size_t maxBins = 3600;

std::string reportPage(const PageFacts& facts);

// Text from the file (fourccs, names, sentences) made safe for HTML.
std::string escapeHtml(const std::string& text);

}  // namespace report
