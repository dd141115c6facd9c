// Little-endian stores and loads, whatever the byte order of the machine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace common {

// The result has its bytes in little-endian order in memory; a big-endian machine turns 0x11223344
// into 0x44332211.
constexpr uint32_t toLE32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little)
        return v;
    else
        return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Going byte by byte means p needs no alignment, here and in the functions below.
inline void storeLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
// Bits above the low 16 are dropped: 0x12345 is stored as 45 23.
inline void storeLE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline uint32_t loadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t loadLE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
inline uint64_t loadLE64(const uint8_t* p) { return uint64_t(loadLE32(p)) | uint64_t(loadLE32(p + 4)) << 32; }

}  // namespace common
