// mxmux is its own log library: the executable has the log library linked
// in with a sink of its own and exports LogMessage and LogFormat, so the
// plug-in's lines (and those of the writer code linked in for repair) come
// here instead of libZQ_Log.so. They are routed as
// that library routes them, and the few that say a file failed are kept,
// since the entry points return no reason.
#pragma once

#include <string>

namespace mxmux {

// Standard error with verbose; else the file ZQ_LOG_FILE names, when set;
// else nowhere. Called once, before the plug-in is loaded.
void routeLog(bool verbose);

// The first failed write or close of an output file the writer reported
// since the last forgetFileFailure, with the system's text ("No space left
// on device").
struct FileFailure {
    bool happened = false;
    std::string reason;
};
FileFailure fileFailure();
bool fileFailed();
void forgetFileFailure();

// The reason of the last failed create the writer reported, or "".
std::string createFailure();

}  // namespace mxmux
