#pragma once

#include <cstdint>

namespace avi {

// The fourcc recorded as the video stream's fccHandler.
uint32_t handlerFourcc(uint32_t streamfourcc);

}  // namespace avi
