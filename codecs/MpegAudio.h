// Codec knowledge of MPEG audio (layers I to III): a frame's header, for
// its bit rate and length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace codecs {

// MPEG-1's sample rates, in order (MPEG-2 and 2.5 halve and quarter them).
inline constexpr uint32_t mpeg1SampleRates[] = {32000, 44100, 48000};

struct MpegAudioHeader {
    unsigned layer = 0;          // 1, 2 or 3
    bool mpeg1 = false;          // else MPEG-2 or 2.5 (lower sample rates)
    uint32_t bitRate = 0;        // bits a second; 0 for free format
    uint32_t sampleRate = 0;
    uint32_t samplesPerFrame = 0;
    uint32_t frameBytes = 0;     // 0 for free format: not told by the header
};

// The header at the start of bytes (the 4 bytes from the sync word), or
// none when they are not one.
std::optional<MpegAudioHeader> readMpegAudioHeader(std::span<const uint8_t> bytes);

}  // namespace codecs
