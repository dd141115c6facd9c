#pragma once

#include <cstdint>

namespace common {

// "AVI " -> the bytes 'A', 'V', 'I', ' ', lowest first.
constexpr uint32_t fourcc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

}  // namespace common
