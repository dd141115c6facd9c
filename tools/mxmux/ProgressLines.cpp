/*
 * Writes a run's progress as one JSON object a line to standard output, a file or a FIFO. Until
 * open has set out_, update and end return at once. update stores the figures of each call but
 * passes a line to write at most every half second unless forced; end then reports the stored
 * figures with the result. Without MXMUX_JSON no line is written.
 */
#include "ProgressLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Target.h"

#ifdef MXMUX_JSON
#include <nlohmann/json.hpp>
#endif

namespace mxmux {

#ifdef MXMUX_JSON
using json = nlohmann::ordered_json;
#endif

ProgressLines::~ProgressLines() {
    // Standard output leaves own_ false, so it stays open for the rest of the program.
    if (own_ && out_) std::fclose(out_);
}

Error ProgressLines::open(const std::string& path, const std::string& input, const std::string& output, bool replace) {
    if (path == "-") {
        out_ = stdout;
        return {};
    }
    // A FIFO is a job manager's pipe: written as it is, never replaced.
    struct stat st{};
    bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    if (!fifo) {
        if (path == output || newfile::sameFile(path, output))
            return Error(path + " is the output file; choose another file for --progress");
        if (Error e = refuseTarget(path, input, replace, " is the input file itself; choose another file for --progress"))
            return e;
    }
    // Without O_CREAT, a FIFO that vanished since the stat gives an error, not a plain file;
    // O_EXCL refuses a file that appeared since refuseTarget looked.
    int flags = O_WRONLY | O_CLOEXEC | (fifo ? 0 : O_CREAT | (replace ? O_TRUNC : O_EXCL));
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return Error("cannot create " + path + ": " + std::strerror(errno));
    out_ = ::fdopen(fd, "w");
    if (!out_) {
        ::close(fd);
        return Error("cannot create " + path + ": " + std::strerror(errno));
    }
    own_ = true;
    return {};
}

void ProgressLines::write(const std::string& line) {
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    any_ = true;
}

void ProgressLines::update(double fraction, double time, uint64_t frames, uint64_t bytes, bool force) {
    if (!out_) return;
    fraction_ = fraction;
    time_ = time;
    frames_ = frames;
    bytes_ = bytes;
    auto now = Clock::now();
    // The figures are stored by now, so end has them even when no line is due. Calls at 0, 300 and
    // 600 ms write lines at 0 and 600; any_ lets the first through, as last_ holds no real time
    // yet.
    if (!force && any_ && now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
#ifdef MXMUX_JSON
    double elapsed = std::chrono::duration<double>(now - start_).count();
    json line{{"event", "progress"},
                        {"fraction", fraction >= 0 ? json(fraction) : json(nullptr)},
                        {"time", time},
                        {"frames", frames},
                        {"bytes", bytes},
                        {"elapsed", elapsed},
                        {"speed", elapsed > 0 ? json(time / elapsed) : json(nullptr)}};
    write(line.dump());
#endif
}

void ProgressLines::end(const char* result, int status) {
    if (!out_) return;
#ifdef MXMUX_JSON
    double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    // A run read to its end has read all of its input, where that is known.
    double fraction = status == 0 && !endedShort_ && fraction_ >= 0 ? 1.0 : fraction_;
    // A run that succeeds after a last figure of 0.98 reports 1, one that fails there keeps 0.98,
    // and an unknown -1 becomes null.
    json line{{"event", "end"},
                        {"result", result},
                        {"exit_status", status},
                        {"ended_short", endedShort_},
                        {"fraction", fraction >= 0 ? json(fraction) : json(nullptr)},
                        {"time", time_},
                        {"frames", frames_},
                        {"bytes", bytes_},
                        {"elapsed", elapsed}};
    write(line.dump());
#else
    (void)result;
    (void)status;
#endif
}

}  // namespace mxmux
