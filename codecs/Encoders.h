// What the tools encode to when a stream is transcoded, per file format,
// and each encoder's defaults and limits: mxmux's plan, its encoders, its
// summary and its usage read them here.
#pragma once

#include <cstdint>
#include <iterator>

#include "codecs/MpegAudio.h"
#include "common/Fourcc.h"

namespace codecs {

// Video: "DIVX" files are MPEG-4 Part 2, for the standalone players; the
// other formats H.264.
constexpr bool transcodesToMpeg4(uint32_t fileFourcc) { return fileFourcc == common::fourcc("DIVX"); }
constexpr const char* transcodedVideoCodec(uint32_t fileFourcc) { return transcodesToMpeg4(fileFourcc) ? "mpeg4" : "h264"; }

// MPEG-4 Part 2 counts time in at most this many ticks a second (its
// vop_time_increment_resolution is 16 bits): the highest rate it encodes.
inline constexpr int mpeg4MaxTicksPerSecond = 65535;

// H.264 at constant quality unless a bit rate is asked for.
inline constexpr int h264DefaultCrf = 23;
inline constexpr char h264DefaultPreset[] = "medium";
// MPEG-4 Part 2 without a bit rate: this fixed quantiser on every frame.
inline constexpr int mpeg4DefaultQuantiser = 2;

// Audio: "GAVI" files carry AC-3; the other formats MP3.
constexpr bool transcodesToAc3(uint32_t fileFourcc) { return fileFourcc == common::fourcc("GAVI"); }

// A rate the MP3 and AC-3 encoders take (MPEG-1's, which AC-3 shares):
// the source's, or the nearest above it.
constexpr int encoderSampleRate(int rate) {
    for (uint32_t allowed : mpeg1SampleRates)
        if (rate <= int(allowed)) return int(allowed);
    return int(mpeg1SampleRates[std::size(mpeg1SampleRates) - 1]);
}

// MP3 has at most two channels, AC-3 at most 5.1; PCM as many as the
// resampler's layouts name.
inline constexpr int mp3MaxChannels = 2, ac3MaxChannels = 6, pcmMaxChannels = 8;

// Bit rates when none is asked for: AC-3 of more than two channels takes
// more.
inline constexpr int64_t defaultAudioBitRate = 192000;
inline constexpr int64_t ac3SurroundBitRate = 448000;

}  // namespace codecs
