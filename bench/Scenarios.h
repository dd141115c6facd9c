// The scenarios, as a table, and the stream parameters they share.
#pragma once

#include <cstdint>

namespace bench {

enum class Audio { none, mp3, pcm };

// The name identifies the scenario on the command line of the memory pass's child process, so it
// has to be unique in the table.
struct Scenario {
    const char* name;
    uint32_t videoSize;  // bytes of every video frame
    Audio audio;
    const char* description;
};

inline constexpr Scenario scenarios[] = {
    {"video-1MiB", 1u << 20, Audio::none, "H.264 video, 1 MiB frames"},
    {"video-64KiB", 64u << 10, Audio::none, "H.264 video, 64 KiB frames"},
    {"video-4KiB", 4u << 10, Audio::none, "H.264 video, 4 KiB frames"},
    {"video-200B", 200, Audio::none, "H.264 video, 200-byte frames"},
    {"video-64KiB+mp3", 64u << 10, Audio::mp3, "64 KiB video frames, 418-byte MP3 frames (44.1 kHz, ~1.53 a frame)"},
    {"pcm-4KiB", 8u << 10, Audio::pcm, "8 KiB video frames, 4 KiB buffers of 4-channel 16-bit 48 kHz PCM (3.75 a frame)"},
};

constexpr int keyFrameInterval = 25;
constexpr double frameRate = 25.0;
constexpr uint32_t mp3FrameSize = 418;
constexpr uint32_t mp3SampleRate = 44100, mp3FrameSamples = 1152;
constexpr uint32_t pcmSampleRate = 48000, pcmChannels = 4, pcmBits = 16;
constexpr uint32_t pcmBufferSize = 4096;
// One sample for each channel: 4 * 16 / 8 = 8 bytes.
constexpr uint32_t pcmBlock = pcmChannels * pcmBits / 8;
// 48000 / 25 = 1920 samples of 8 bytes.
constexpr uint32_t pcmBytesPerFrame = uint32_t(pcmSampleRate / frameRate) * pcmBlock;  // 15360
// Bounds the sizes array in play. PCM comes to 3.75 buffers a frame, so 3 or 4 fall due, and MP3
// to at most 2. Higher audio rates or smaller buffers need a larger value.
constexpr int maxAudioPerFrame = 4;

}  // namespace bench
