// The profiles of the standalone players that "DIVX" files are made for
// (DVD players, TVs, set-top boxes): what a player certified for a profile
// decodes. One table, read by the file check and by the encoder's settings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace codecs {

// A picture size a player shows at up to this frame rate.
struct SizeAtRate {
    uint32_t width = 0, height = 0;
    uint32_t rateNum = 0, rateDen = 1;  // frames a second, as a fraction
};

struct PlayerProfile {
    std::string_view name;   // as the command line spells it
    std::string_view title;  // for people
    SizeAtRate sizes[2];
    uint32_t sizeCount = 0;
    uint32_t macroblocksPerFrame = 0;
    uint32_t macroblocksPerSecond = 0;
    uint32_t maxBitRate = 0;         // bits a second: the rate the decoder buffer fills at
    uint32_t maxBitsInOneSecond = 0; // in any window of one second
    uint32_t vbvBufferBits = 0;      // the decoder buffer
    uint32_t maxConsecutiveBFrames = 0;

    std::span<const SizeAtRate> sizesAtRate() const { return {sizes, sizeCount}; }
    constexpr uint32_t maxWidth() const {
        uint32_t w = 0;
        for (uint32_t i = 0; i < sizeCount; ++i) w = std::max(w, sizes[i].width);
        return w;
    }
    constexpr uint32_t maxHeight() const {
        uint32_t h = 0;
        for (uint32_t i = 0; i < sizeCount; ++i) h = std::max(h, sizes[i].height);
        return h;
    }
    // The highest frame rate of any size, as num / den.
    constexpr SizeAtRate fastest() const {
        SizeAtRate best = sizes[0];
        for (uint32_t i = 1; i < sizeCount; ++i)
            if (uint64_t(sizes[i].rateNum) * best.rateDen > uint64_t(best.rateNum) * sizes[i].rateDen) best = sizes[i];
        return best;
    }
};

// Beyond these the players are not required to play; none of them decodes
// quarter-pel or global motion compensation, or MPEG quantisation matrices,
// and B-frames come in a packed bitstream. Audio is MP3 (constant bit rate:
// variable-rate MP3 in AVI drifts out of sync on many players), and FAT32
// media hold files of at most 4 GiB - 1 bytes.
inline constexpr PlayerProfile playerProfiles[] = {
    {"handheld", "Handheld", {{176, 144, 15, 1}}, 1, 99, 1485, 537600, 800000, 262144, 0},
    {"portable", "Portable", {{352, 240, 30, 1}, {352, 288, 25, 1}}, 2, 396, 9900, 4854000, 8000000, 3145728, 1},
    {"home-theater", "Home Theater", {{720, 480, 30, 1}, {720, 576, 25, 1}}, 2, 1620, 40500, 4854000, 8000000,
     3145728, 1},
    {"hdtv", "HDTV", {{1280, 720, 30, 1}}, 1, 3600, 108000, 9708400, 16000000, 6291456, 2},
};

inline constexpr uint64_t fat32MaxFileBytes = (uint64_t(1) << 32) - 1;

// The profile of that name, or null.
constexpr const PlayerProfile* findPlayerProfile(std::string_view name) {
    for (const PlayerProfile& p : playerProfiles)
        if (p.name == name) return &p;
    return nullptr;
}

// The macroblocks (16x16) of a picture of this size.
constexpr uint64_t macroblocks(uint32_t width, uint32_t height) {
    return uint64_t((width + 15) / 16) * ((height + 15) / 16);
}

// "DIVX" files keep to this profile unless told otherwise, and its largest
// picture bounds them even under none: the standalone players' box.
inline constexpr std::string_view defaultPlayerProfile = "home-theater";
inline constexpr SizeAtRate divxBox = {findPlayerProfile(defaultPlayerProfile)->maxWidth(),
                                       findPlayerProfile(defaultPlayerProfile)->maxHeight()};

static_assert(divxBox.width == 720 && divxBox.height == 576);
static_assert(macroblocks(720, 576) == 1620 && macroblocks(720, 576) * 25 == 40500);
static_assert(findPlayerProfile("home-theater")->maxWidth() == 720 && findPlayerProfile("hdtv")->fastest().rateNum == 30);

}  // namespace codecs
