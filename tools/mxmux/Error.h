// What went wrong in a step of mxmux: the sentence for the user and the
// exit status the run ends with. Each step returns one; an empty one means
// the step went well. Every command ends in one (main), and tell() is the
// one printer of its sentence.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace mxmux {

class [[nodiscard]] Error {
public:
    Error() = default;
    explicit Error(std::string reason, int status = 1) : reason_(std::move(reason)), status_(status) {}
    // A failure with nothing more to say: told already, left to a later
    // sentence (the writer's, once the file is closed), or a stop asked for.
    static Error silent(int status = 1) { return Error(std::string(), status); }
    // A command line mxmux does not take.
    static Error usage(const std::string& sentence) { return Error(sentence + " (mxmux --help shows the usage)", 2); }

    explicit operator bool() const { return status_ != 0; }
    const std::string& reason() const { return reason_; }
    int status() const { return status_; }

    // What tell() writes: "mxmux: REASON" and a new line, or nothing.
    std::string line() const { return reason_.empty() ? std::string() : "mxmux: " + reason_ + "\n"; }
    // Says the reason on standard error, once; the status stays. It
    // allocates nothing: "out of memory" is said too.
    Error& tell() {
        if (!reason_.empty()) {
            std::fprintf(stderr, "mxmux: %s\n", reason_.c_str());
            // Kept, not copied: a JSON report says it again.
            lastTold().swap(reason_);
        }
        reason_.clear();
        return *this;
    }
    // The last reason told, for a report that repeats it (mux --json).
    static std::string& lastTold() {
        static std::string told;
        return told;
    }

private:
    std::string reason_;
    int status_ = 0;
};

// --json asked of a build without nlohmann/json: a usage of what is not there.
#ifdef MXMUX_JSON
inline constexpr bool jsonBuilt = true;
#else
inline constexpr bool jsonBuilt = false;
#endif
inline Error noJson() { return Error("this build has no JSON output (--json): it was built without nlohmann/json", 2); }

}  // namespace mxmux
