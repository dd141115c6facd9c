// The formatter behind LogFormat. It knows only the conversions the plug-in
// uses and copies everything else literally, so a stray '%' never consumes
// an argument that was not passed for it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zqlog {

std::u16string formatLog(const char16_t* format, va_list args);
std::u16string formatLogArgs(const char16_t* format, ...);

// One argument of the bounded entry below, tagged with what it holds.
struct LogArg {
    enum class Kind : uint8_t { Int, UInt, ULongLong, Double, Text };
    Kind kind = Kind::Int;
    union {
        int i;
        unsigned u;
        unsigned long long ull;
        double d;
        const char16_t* text;
    };
    LogArg() : i(0) {}
};

// The same formatting over a counted argument list: a conversion whose
// argument is missing, or of another kind, is copied literally (a mismatched
// argument is still used up), so no format string reads past the list.
std::u16string formatLog(const char16_t* format, std::span<const LogArg> args);

std::string toUtf8(const std::u16string& text);

// The longest line the library writes, newline included. One write of at
// most PIPE_BUF bytes (4096 on Linux) to a pipe, or appended to a file, is
// never interleaved with another process's write.
constexpr size_t maxLineBytes = 4096;

// The text as it is written: UTF-8 ending in a newline. A line longer than
// maxLineBytes is cut at a character boundary and ends in an ellipsis,
// U+2026, before its newline.
std::string logLine(const std::u16string& text);

}  // namespace zqlog
