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

// The sink's state: where the lines go and the watches that read them.
std::mutex sinkMutex;
enum class Destination { nowhere, standardError, file } destination = Destination::nowhere;
int logFile = -1;
std::vector<FailureWatch*> watches;

void emit(const std::u16string& text) {
    // The bytes the log library writes: a line cut to its atomic length.
    std::string line = zqlog::logLine(text);
    std::lock_guard<std::mutex> lock(sinkMutex);
    for (FailureWatch* w : watches) w->note(text);
    int fd = destination == Destination::standardError ? STDERR_FILENO : destination == Destination::file ? logFile : -1;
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
    std::lock_guard<std::mutex> lock(sinkMutex);
    destination = Destination::nowhere;
    if (verbose) {
        destination = Destination::standardError;
        return;
    }
    const char* path = std::getenv("ZQ_LOG_FILE");
    if (!path || !*path) return;
    logFile = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (logFile >= 0) destination = Destination::file;
}

FailureWatch::FailureWatch() {
    std::lock_guard<std::mutex> lock(sinkMutex);
    watches.push_back(this);
}

FailureWatch::~FailureWatch() {
    std::lock_guard<std::mutex> lock(sinkMutex);
    std::erase(watches, this);
}

// Called with sinkMutex held.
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
    std::lock_guard<std::mutex> lock(sinkMutex);
    return failure_.happened;
}

FileFailure FailureWatch::fileFailure() const {
    std::lock_guard<std::mutex> lock(sinkMutex);
    return failure_;
}

std::string FailureWatch::createFailure() const {
    std::lock_guard<std::mutex> lock(sinkMutex);
    return createReason_;
}

}  // namespace mxmux
