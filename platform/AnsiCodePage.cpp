#include "Platform.h"

#ifndef _WIN32
namespace platform {
namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes map to themselves as
// the system does.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

size_t widenAnsi(const char* text, size_t length, char16_t* out, size_t outCount) {
    size_t n = 0;
    for (; n < length && n < outCount; ++n) {
        auto byte = static_cast<unsigned char>(text[n]);
        out[n] = (byte >= 0x80 && byte < 0xA0) ? cp1252High[byte - 0x80] : char16_t(byte);
    }
    return n;
}

}  // namespace platform
#endif

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

size_t widenAnsi(const char* text, size_t length, char16_t* out, size_t outCount) {
    if (length == 0 || outCount == 0) return 0;
    // The system's own ANSI code page. The texts are fourccs; a local buffer
    // lets a too-small out still receive what fits, since the call itself
    // would fail then.
    wchar_t wide[64];
    if (length > sizeof wide / sizeof wide[0]) length = sizeof wide / sizeof wide[0];
    int n = MultiByteToWideChar(CP_ACP, 0, text, int(length), wide, int(sizeof wide / sizeof wide[0]));
    if (n <= 0) return 0;
    size_t count = size_t(n) < outCount ? size_t(n) : outCount;
    for (size_t i = 0; i < count; ++i) out[i] = char16_t(wide[i]);
    return count;
}

}  // namespace platform
#endif
