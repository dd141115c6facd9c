// A file against a standalone player's profile, from the file's own bytes
// whoever wrote it: picture size and rate, macroblocks, the video's bit
// rates and decoder buffer, B-frame runs and coding tools (from the MPEG-4
// Part 2 headers of every frame), the audio codec and its bit rate, and the
// file's size.
#pragma once

#include <string>
#include <vector>

#include "AviRead.h"
#include "codecs/PlayerProfiles.h"

namespace aviread {

struct ProfileReport {
    // What was measured, in one line.
    std::string summary;
    // One sentence per violation, with the frame or time where it happens;
    // empty when the file keeps to the profile.
    std::vector<std::string> violations;
};

// Reads the media chunks of file (as readAviFile left it) in file order.
ProfileReport checkProfile(const AviFile& file, const codecs::PlayerProfile& profile);

}  // namespace aviread
