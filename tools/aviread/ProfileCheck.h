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

// A violation: a stable code for its kind (kebab-case, listed in
// docs/mxmux.md), the video frame and its time or the audio time where it
// happens, and the sentence.
struct Violation {
    std::string code;
    std::optional<uint64_t> frame;
    std::optional<double> seconds;
    std::string sentence;
};

// An audio stream as the profile check saw it.
struct ProfileAudio {
    size_t stream = 0;
    std::string codec;
    uint32_t channels = 0, sampleRate = 0;
    // MP3: the bit rate of its first frame with sound, and whether it changes.
    std::optional<uint32_t> mp3BitRate;
    bool bitRateVaries = false, freeFormat = false;
};

// What was measured, for programs; the summary line is made from it.
struct ProfileFigures {
    bool video = false;  // a video stream with a rate was read
    uint32_t width = 0, height = 0;
    uint64_t rateNum = 0, rateDen = 1;
    uint64_t frames = 0;
    codecs::VideoRates rates;  // average, fullest second, the buffer
    uint64_t vbvBufferBits = 0;
    uint64_t longestBRun = 0;
    codecs::LayerTools tools;  // of every layer header read
    std::vector<ProfileAudio> audio;
    uint64_t fileBytes = 0;
};

struct ProfileReport {
    // What was measured, in one line.
    std::string summary;
    // One sentence per violation, with the frame or time where it happens;
    // empty when the file keeps to the profile.
    std::vector<std::string> violations;
    // The same violations with their codes and places, and the figures.
    std::vector<Violation> found;
    ProfileFigures figures;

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

// Figures as the check's sentences write them, for what shows them beside
// the sentences: v with that many decimals; bits in kbit.
std::string fixedText(double v, int decimals);
std::string kbitText(double bits);

// Reads the media chunks of file (as readAviFile left it) in file order.
ProfileReport checkProfile(const AviFile& file, const codecs::PlayerProfile& profile);

}  // namespace aviread
