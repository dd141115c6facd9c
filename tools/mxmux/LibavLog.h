// libav's messages. Its log callback is one for the whole process: it keeps
// them silent unless verbose, counts the errors one of mxmux's decoders
// logs (against that decoder's DecoderErrors), and hands each other error
// line to the input it is about, so that two inputs open at once keep
// their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace mxmux {

// Installs the callback; verbose: libav's warnings and errors go to
// standard error as well.
void setLibavVerbose(bool verbose);

// What libav logged against one input while it is open: its last error
// line and how many errors, but for the codecs', the scaler's and the
// resampler's (no damage to the input's framing). A line finds its input
// by the context that logged it: the input's AVFormatContext, or one whose
// parent chain leads to it. A line whose context leads to no input (a
// bitstream filter's, one without a context) is the input a Scope names on
// the thread that logged it, or else the only input open.
class InputLog {
public:
    InputLog() = default;
    ~InputLog() { close(); }
    InputLog(const InputLog&) = delete;
    InputLog& operator=(const InputLog&) = delete;

    // Open from now on, for format (an AVFormatContext; null: none yet),
    // with nothing logged.
    void open(const void* format);
    void close();

    std::string lastError() const;
    // Errors so far: moves on with each.
    int64_t errors() const { return errors_.load(std::memory_order_relaxed); }

    // While it lives, the lines this thread logs without naming an input
    // are log's.
    class Scope {
    public:
        explicit Scope(InputLog& log);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        InputLog* previous_;
    };

private:
    friend class LogRoutes;

    const void* format_ = nullptr;
    bool open_ = false;
    std::string line_;  // under the log's lock
    std::atomic<int64_t> errors_{0};
};

}  // namespace mxmux
