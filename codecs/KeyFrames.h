// Codec knowledge of frames: whether a frame is a key frame, told from its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecs {

// The key-frame flag a host gives a frame of this handler, told from the
// frame's first bytes: H.264 an IDR slice first, MPEG-4 part 2 an I-VOP,
// MPEG-1/2 an I picture, FFV1 its key-frame bit; MJPG, DIB and codecs not
// known here count every frame as a key frame. An empty frame is none.
bool keyFrameFromBytes(uint32_t handler, const uint8_t* bytes, size_t count);

// Whether the handler (or compression) fourcc names MPEG-4 Part 2.
bool isMpeg4Part2(uint32_t handler);

}  // namespace codecs
