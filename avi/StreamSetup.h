// What the writer needs to know of its streams: the few host values that
// shape the headers and the chunk forms.
#pragma once

#include <cstdint>

namespace avi {

struct VideoStream {
    uint32_t streamfourcc = 0;
    int32_t width = 0;
    int32_t height = 0;
    double framerate = 0;
    int32_t maxBitrate = 0;  // bits per second
};

struct AudioStream {
    uint32_t streamfourcc = 0;
    int32_t samplerate = 0;
    int32_t channel = 0;
    int32_t bitrate = 0;  // bits per second
    int32_t bitsPerSample = 0;
};

struct StreamSetup {
    uint32_t fileFourcc = 0;  // "AVI ", "GAVI" or "DIVX"
    bool hasVideo = false;
    bool hasAudio = false;
    // Kept as given also for an absent stream: the H.264 adapter decides by
    // the video fourcc alone.
    VideoStream video;
    AudioStream audio;
};

}  // namespace avi
