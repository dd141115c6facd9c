// Codec knowledge of MPEG-4 Part 2 streams: the video object layer header
// (size, time base, the coding tools players may lack) and each VOP's coding
// type, read from a frame's bytes. Bounds-safe: damaged or cut bytes give no
// header, never a read outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace codecs::mpeg4 {

enum class Sprite : uint8_t { none = 0, staticSprite = 1, gmc = 2 };

struct VideoObjectLayer {
    uint8_t verid = 1;
    uint8_t shape = 0;  // 0 rectangular
    uint32_t timeIncrementResolution = 0;
    bool fixedVopRate = false;
    uint32_t fixedVopTimeIncrement = 0;
    uint32_t width = 0, height = 0;  // rectangular shape only
    bool interlaced = false;
    Sprite sprite = Sprite::none;
    bool mpegQuant = false;     // quant_type 1: MPEG matrices instead of H.263
    bool quarterSample = false; // quarter-pel motion vectors
    // Bits of vop_time_increment in each VOP header.
    unsigned timeIncrementBits() const;
};

// The VOL header from the bytes after its start code (00 00 01 2x).
std::optional<VideoObjectLayer> readVideoObjectLayer(std::span<const uint8_t> bytes);

enum class VopType : uint8_t { I = 0, P = 1, B = 2, S = 3 };

struct Vop {
    VopType type = VopType::I;
    // False for a not-coded VOP (vop_coded 0): a placeholder, as a packed
    // bitstream puts where a B-frame was moved into the frame before.
    bool coded = true;
};

// The VOP header from the bytes after its start code (00 00 01 B6). Without
// the VOL the time increment cannot be skipped: the VOP counts as coded.
std::optional<Vop> readVop(std::span<const uint8_t> bytes, const VideoObjectLayer* vol);

// Every VOL and VOP header of one frame (one AVI chunk), in order.
struct FrameHeaders {
    std::optional<VideoObjectLayer> vol;  // the last one in the frame
    std::vector<Vop> vops;
    // User data "DivX<version>b<build>p": the encoder says its B-frames are
    // packed (stored with the frame before, a placeholder in their place).
    bool packedUserData = false;
};

// vol is the layer in force before this frame (from an earlier one), if any.
FrameHeaders readFrameHeaders(std::span<const uint8_t> bytes, const VideoObjectLayer* vol);

}  // namespace codecs::mpeg4
