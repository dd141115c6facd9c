// mxmux is its own log library: the executable has the log library linked
// in with a sink of its own and exports LogMessage and LogFormat, so the
// plug-in's lines (and those of the writer code linked in for repair) come
// here instead of libZQ_Log.so. They are routed as
// that library routes them, and the few that say a file failed are read by
// the failure watches that live.
#pragma once

#include <string>

namespace mxmux {

// Standard error with verbose; else the file ZQ_LOG_FILE names, when set;
// else nowhere. Called once, before the plug-in is loaded.
void routeLog(bool verbose);

// The writer's failures that its log tells while a watch lives: the entry
// points return no reason, so the lines that carry one are read with the
// writer's own formats (records/FailureLines.h). The log does not say
// which file a line is about: one file is written at a time.
struct FileFailure {
    bool happened = false;
    std::string reason;  // the system's text ("No space left on device")
};

class FailureWatch {
public:
    FailureWatch();
    ~FailureWatch();
    FailureWatch(const FailureWatch&) = delete;
    FailureWatch& operator=(const FailureWatch&) = delete;

    // The first failed write or close of the output file.
    bool failed() const;
    FileFailure fileFailure() const;
    // The reason of the last failed create, or "".
    std::string createFailure() const;

    // A line of the log, as the sink hands it over.
    void note(const std::u16string& line);

private:
    FileFailure failure_;
    std::string createReason_;
};

}  // namespace mxmux
