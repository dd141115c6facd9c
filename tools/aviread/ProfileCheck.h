// A file against a standalone player's profile, from the file's own bytes
// whoever wrote it: picture size and rate, macroblocks, the video's bit
// rates and decoder buffer, B-frame runs and coding tools (from the MPEG-4
// Part 2 headers of every frame), the audio codec and its bit rate, and the
// file's size.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "AviRead.h"
#include "codecs/PlayerProfiles.h"
#include "codecs/ProfileEngine.h"

namespace aviread {

struct ProfileReport {
    // What was measured, in one line.
    std::string summary;
    // One sentence per violation, with the frame or time where it happens;
    // empty when the file keeps to the profile.
    std::vector<std::string> violations;

    // What the figures were made from, for a page to draw: the video
    // stream's bits a frame in file order, its rate, and the engine's
    // figures of them (none without a video stream with a rate).
    int videoStream = -1;
    codecs::Rate rate;
    std::vector<uint64_t> frameBits;
    std::optional<codecs::VideoRates> rates;
};

// "MP3", "AC-3", ..., or "format tag 0x1234".
std::string audioCodecName(uint16_t formatTag);

// Reads the media chunks of file (as readAviFile left it) in file order.
ProfileReport checkProfile(const AviFile& file, const codecs::PlayerProfile& profile);

}  // namespace aviread
