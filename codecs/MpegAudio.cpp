/*
 * Decodes one frame header from its bit fields and fixed tables, keeping no state. Reserved field
 * values are refused first, which keeps the later table lookups in range.
 */
#include "codecs/MpegAudio.h"

namespace codecs {

std::optional<MpegAudioHeader> readMpegAudioHeader(std::span<const uint8_t> b) {
    if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
    unsigned version = (b[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    unsigned layerBits = (b[1] >> 1) & 3;
    unsigned rateIndex = b[2] >> 4, srIndex = (b[2] >> 2) & 3, padding = (b[2] >> 1) & 1;
    // Layer bits of 0 would make layer 4, and rate index 15 or sample-rate index 3 would read past
    // the tables.
    if (version == 1 || layerBits == 0 || rateIndex == 15 || srIndex == 3) return std::nullopt;
    static constexpr uint16_t rates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr uint32_t sampleRates[3] = {44100, 48000, 32000};
    MpegAudioHeader h;
    h.layer = 4 - layerBits;
    h.mpeg1 = version == 3;
    h.bitRate = uint32_t(rates[h.mpeg1 ? 0 : 1][h.layer - 1][rateIndex]) * 1000;
    // MPEG-2 halves the base rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    h.sampleRate = sampleRates[srIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    h.samplesPerFrame = h.layer == 1 ? 384 : h.layer == 2 || h.mpeg1 ? 1152 : 576;
    if (h.bitRate) {
        if (h.layer == 1)
            h.frameBytes = (12 * h.bitRate / h.sampleRate + padding) * 4;
        else
            h.frameBytes = h.samplesPerFrame / 8 * h.bitRate / h.sampleRate + padding;
    }
    return h;
}

}  // namespace codecs
