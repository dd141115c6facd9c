// The arithmetic of the file's fields, with the wrap-around and truncation
// of the original 64-bit target spelled out, so no input is undefined.
#pragma once

#include <cmath>
#include <cstdint>

namespace avi {

// Truncation toward zero to 64 bits; NaN and values out of range give the
// processor's "indefinite" value, whose low 32 bits are 0.
inline int64_t truncToInt64(double value) {
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(value);
}

inline int32_t wrapMul32(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) * uint32_t(b)); }
inline int32_t wrapAdd32(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) + uint32_t(b)); }

// Signed 32-bit division that truncates; the one overflowing case wraps.
inline int32_t div32(int32_t a, int32_t b) {
    if (b == -1) return static_cast<int32_t>(0u - uint32_t(a));
    return a / b;
}

}  // namespace avi
