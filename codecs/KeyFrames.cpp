/*
 * Decides from a frame's bytes whether it is a key frame, keeping no state between calls. kindOf
 * sorts the handler into a codec family, and keyFrameFromBytes looks for the first header that
 * settles the matter in that family's syntax. A known family whose header is not found gives
 * false, while an unlisted handler gives true for a non-empty frame.
 */
#include "codecs/KeyFrames.h"

#include <initializer_list>

#include "common/Fourcc.h"
#include "common/LittleEndian.h"

namespace codecs {
namespace {

using common::fourcc;
using common::loadLE32;

enum class Kind { h264, mpeg4, mpeg12, ffv1, other };

// Spellings match exactly, case included; one that is not listed falls to Kind::other.
Kind kindOf(uint32_t handler) {
    for (const char* id : {"H264", "h264", "X264", "x264", "AVC1", "avc1"})
        if (handler == loadLE32(reinterpret_cast<const uint8_t*>(id))) return Kind::h264;
    for (const char* id : {"XVID", "xvid", "DX50", "DIVX", "divx", "FMP4", "fmp4", "MP4V", "mp4v", "M4S2"})
        if (handler == loadLE32(reinterpret_cast<const uint8_t*>(id))) return Kind::mpeg4;
    for (const char* id : {"mpg1", "mpg2", "MPG1", "MPG2"})
        if (handler == loadLE32(reinterpret_cast<const uint8_t*>(id))) return Kind::mpeg12;
    if (handler == fourcc("FFV1")) return Kind::ffv1;
    return Kind::other;
}

}  // namespace

bool isMpeg4Part2(uint32_t handler) { return kindOf(handler) == Kind::mpeg4; }

bool keyFrameFromBytes(uint32_t handler, const uint8_t* p, size_t n) {
    if (n == 0) return false;
    // The bounds test comes first, so probing near the end reads nothing past the frame.
    auto startCode = [&](size_t i) { return i + 3 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1; };
    switch (kindOf(handler)) {
        case Kind::h264: {
            // The first slice tells: IDR (5) or not (1 to 4).
            if (startCode(0) || (p[0] == 0 && startCode(1))) {
                for (size_t i = 0; i + 3 < n; ++i)
                    if (startCode(i)) {
                        // Other unit types, such as parameter sets, are passed over: 0x67 gives 7
                        // and the scan goes on, 0x65 gives 5 and a key frame, 0x41 gives 1 and
                        // none.
                        unsigned type = p[i + 3] & 0x1F;
                        if (type >= 1 && type <= 5) return type == 5;
                        i += 2;
                    }
                return false;
            }
            // Length-prefixed units.
            for (size_t i = 0; i + 5 <= n;) {
                uint32_t length = uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3];
                unsigned type = p[i + 4] & 0x1F;
                // Judged before the length is checked, so a slice that is cut short still decides.
                if (type >= 1 && type <= 5) return type == 5;
                // The loop condition leaves at least one byte after the prefix, so the subtraction
                // cannot wrap.
                if (length == 0 || length > n - i - 4) break;
                i += 4 + size_t(length);
            }
            return false;
        }
        case Kind::mpeg4:
            // The top two bits after the B6 code are the type: 0x10 gives 0, a key frame; 0x50
            // gives 1, not one.
            for (size_t i = 0; i + 4 < n; ++i)
                if (startCode(i) && p[i + 3] == 0xB6) return (p[i + 4] >> 6) == 0;  // vop_coding_type I
            return false;
        case Kind::mpeg12:
            // Ten bits of temporal reference come before the type, which puts it in bits 5 to 3 of
            // the second byte: 0x0A gives 1, 0x10 gives 2.
            for (size_t i = 0; i + 5 < n; ++i)
                if (startCode(i) && p[i + 3] == 0x00) return ((p[i + 5] >> 3) & 7) == 1;  // picture_coding_type I
            return false;
        case Kind::ffv1:
            // The first symbol, coded with a state of one half: the range
            // coder's first 16 bits decide it.
            return n >= 2 && (uint32_t(p[0]) << 8 | p[1]) >= 0x7F80;
        case Kind::other: return true;
    }
    return true;
}

}  // namespace codecs
