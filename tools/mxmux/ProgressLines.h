// --progress FILE|-: the run's progress for programs, one JSON object a
// line, about twice a second, each line flushed; the last line says how the
// run ended. Beside the terminal's line, not instead of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Error.h"

namespace mxmux {

class ProgressLines {
public:
    ProgressLines() = default;
    ~ProgressLines();
    ProgressLines(const ProgressLines&) = delete;
    ProgressLines& operator=(const ProgressLines&) = delete;

    // path "-": standard output. A file follows the output's rules (never
    // the input or the output, never replacing without replace); a FIFO is
    // written as it is.
    Error open(const std::string& path, const std::string& input, const std::string& output, bool replace);

    // fraction: of the input read, from 0 to 1, or below 0 when unknown
    // (null in the line); time: seconds of output written. At most a line
    // every half second unless forced (the last figures before the end).
    void update(double fraction, double time, uint64_t frames, uint64_t bytes, bool force = false);
    // The input ended before its end (cut short): the end line says so.
    void endedShort() { endedShort_ = true; }
    // The last line: the run's result ("done", "damaged", "failed") and exit status.
    void end(const char* result, int status);

private:
    using Clock = std::chrono::steady_clock;
    void write(const std::string& line);

    std::FILE* out_ = nullptr;
    bool own_ = false;
    bool endedShort_ = false;
    bool any_ = false;
    Clock::time_point start_ = Clock::now(), last_{};
    double fraction_ = -1, time_ = 0;
    uint64_t frames_ = 0, bytes_ = 0;
};

}  // namespace mxmux
