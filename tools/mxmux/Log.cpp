#include "Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/Utf.h"
#include "log/LogFormatter.h"
#include "log/LogSink.h"
#include "records/FailureLines.h"

#ifdef _WIN32
// Windows' C runtime: not inherited by child processes, as O_CLOEXEC means.
#define O_CLOEXEC O_NOINHERIT
#endif

namespace mxmux {
namespace {

std::mutex logMutex;
enum class Route { nowhere, standardError, file } route = Route::nowhere;
int logFile = -1;
std::vector<FailureWatch*> watches;

void emit(const std::u16string& text) {
    // The bytes the log library writes: a line cut to its atomic length.
    std::string line = zqlog::logLine(text);
    std::lock_guard<std::mutex> lock(logMutex);
    for (FailureWatch* w : watches) w->note(text);
    int fd = route == Route::standardError ? STDERR_FILENO : route == Route::file ? logFile : -1;
    if (fd < 0) return;
    // One write per line: with O_APPEND, lines of other processes logging
    // to the same file do not interleave inside a line.
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

// Before main: repair's writer code logs without the plug-in loaded.
const bool installed = (zqlog::setLineSink(&emit), true);

}  // namespace

void routeLog(bool verbose) {
    std::lock_guard<std::mutex> lock(logMutex);
    route = Route::nowhere;
    if (verbose) {
        route = Route::standardError;
        return;
    }
    const char* path = std::getenv("ZQ_LOG_FILE");
    if (!path || !*path) return;
    logFile = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (logFile >= 0) route = Route::file;
}

FailureWatch::FailureWatch() {
    std::lock_guard<std::mutex> lock(logMutex);
    watches.push_back(this);
}

FailureWatch::~FailureWatch() {
    std::lock_guard<std::mutex> lock(logMutex);
    std::erase(watches, this);
}

// Called with logMutex held.
void FailureWatch::note(const std::u16string& line) {
    if (!failure_.happened)
        for (const char16_t* format : {records::writeFailedLine, records::closeFailedLine})
            if (std::optional<std::u16string> reason = records::failureReason(format, line)) {
                failure_ = {true, common::utf16ToUtf8(*reason)};
                return;
            }
    if (std::optional<std::u16string> reason = records::failureReason(records::createFailedLine, line))
        createReason_ = common::utf16ToUtf8(*reason);
}

bool FailureWatch::failed() const {
    std::lock_guard<std::mutex> lock(logMutex);
    return failure_.happened;
}

FileFailure FailureWatch::fileFailure() const {
    std::lock_guard<std::mutex> lock(logMutex);
    return failure_;
}

std::string FailureWatch::createFailure() const {
    std::lock_guard<std::mutex> lock(logMutex);
    return createReason_;
}

}  // namespace mxmux
