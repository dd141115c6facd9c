// Collects problem sentences. A damaged index can be wrong a million times
// over; after a few sentences of one kind the rest are only counted.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The C99 formats (%zu, PRIu64) on every system: MinGW's own printf family
// takes them (__USE_MINGW_ANSI_STDIO, set by the build), and the format
// check is told so.
#ifdef __MINGW32__
#define AVIREAD_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define AVIREAD_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace aviread {

class Problems {
public:
    static constexpr int perKind = 8;

    explicit Problems(std::vector<std::string>& out) : out_(out) {}
    ~Problems() { finish(); }
    Problems(const Problems&) = delete;
    Problems& operator=(const Problems&) = delete;

    // kind groups sentences that repeat, e.g. one kind per index.
    AVIREAD_PRINTF_FORMAT(3, 4) void add(const std::string& kind, const char* format, ...) {
        int& seen = seen_[kind];
        ++seen;
        if (seen > perKind) return;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        out_.emplace_back(text);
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
    std::map<std::string, int> seen_;
};

}  // namespace aviread
