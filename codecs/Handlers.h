// Codec knowledge of stream headers: which fourcc names a host's codec in a
// file's stream header.
#pragma once

#include <cstdint>

namespace codecs {

// The fourcc recorded as the video stream's fccHandler for the fourcc the
// host names its codec by; readers know the codecs by these.
uint32_t handlerFourcc(uint32_t streamfourcc);

}  // namespace codecs
