// Collects problem sentences. A damaged index can be wrong a million times
// over; after a few sentences of one kind the rest are only counted in the
// text, while the complete list, each with its code and place, is kept for
// programs (inspect --json).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "AviRead.h"

// The C99 formats (%zu, PRIu64) on every system: MinGW's own printf family
// takes them (__USE_MINGW_ANSI_STDIO, set by the build), and the format
// check is told so.
#ifdef __MINGW32__
#define AVIREAD_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define AVIREAD_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace aviread {

// Where a problem is: its code (see Problem) and the offset it concerns.
struct At {
    At(const char* code, std::optional<uint64_t> offset = {}) : code(code), offset(offset) {}
    const char* code;
    std::optional<uint64_t> offset;
};

class Problems {
public:
    static constexpr int perKind = 8;

    Problems(std::vector<std::string>& out, std::vector<Problem>& all) : out_(out), all_(all) {}
    ~Problems() { finish(); }
    Problems(const Problems&) = delete;
    Problems& operator=(const Problems&) = delete;

    // kind groups sentences that repeat, e.g. one kind per index.
    AVIREAD_PRINTF_FORMAT(4, 5) void add(const std::string& kind, At at, const char* format, ...) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        all_.push_back(Problem{at.code, text, at.offset});
        int& seen = seen_[kind];
        ++seen;
        if (seen <= perKind) out_.emplace_back(text);
    }

    // Appends the counts of what was left out; safe to call more than once.
    void finish() {
        for (auto& [kind, seen] : seen_) {
            if (seen > perKind)
                out_.push_back("... and " + std::to_string(seen - perKind) + " more problems of " + kind);
            seen = 0;
        }
    }

private:
    std::vector<std::string>& out_;
    std::vector<Problem>& all_;
    std::map<std::string, int> seen_;
};

}  // namespace aviread
