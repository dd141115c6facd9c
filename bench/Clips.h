// Source media of the scenarios that run programs (remux, transcode): clips
// made with the ffmpeg command line from its test sources, looped by stream
// copy, and what a file holds as libavformat reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ClipRecipe {
    std::string size;  // e.g. "1920x1080"
    int seconds = 10;
    int sampleRate = 44100;
    std::vector<std::string> codecArgs;  // ffmpeg's output options: encoders and their settings
};

// testsrc2 at 25 frames a second and a 440 Hz tone, encoded with the given arguments.
void makeClip(const ClipRecipe& recipe, const std::string& path);

// The clip played `times` times in a row, by stream copy.
void loopClip(const std::string& clip, uint64_t times, const std::string& path);

struct MediaCount {
    uint64_t packets = 0, bytes = 0;
    uint64_t videoFrames = 0;  // packets of the first video stream
    double seconds = 0;
    int width = 0, height = 0;
};

MediaCount probeMedia(const std::string& path);

}  // namespace bench
