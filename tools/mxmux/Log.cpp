#include "Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log/LogFormatter.h"
#include "log/LogSink.h"

#ifdef _WIN32
// Windows' C runtime: not inherited by child processes, as O_CLOEXEC means.
#define O_CLOEXEC O_NOINHERIT
#endif

namespace mxmux {
namespace {

std::mutex logMutex;
enum class Route { nowhere, standardError, file } route = Route::nowhere;
int logFile = -1;
FileFailure failure;
std::string createReason;

bool take(const std::string& line, const char* prefix, std::string& rest) {
    size_t n = std::strlen(prefix);
    if (line.compare(0, n, prefix) != 0) return false;
    rest = line.substr(n);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
    return true;
}

// The writer's own lines: "Writing the AVI file failed at offset N: TEXT",
// "Closing the AVI file failed: TEXT", "Create AVI file failed: TEXT."
void note(const std::string& line) {
    std::string rest;
    if (!failure.happened && take(line, "Writing the AVI file failed at offset ", rest)) {
        size_t colon = rest.find(": ");
        failure = {true, colon == std::string::npos ? rest : rest.substr(colon + 2)};
    } else if (!failure.happened && take(line, "Closing the AVI file failed: ", rest)) {
        failure = {true, rest};
    } else if (take(line, "Create AVI file failed: ", rest)) {
        if (!rest.empty() && rest.back() == '.') rest.pop_back();
        createReason = rest;
    }
}

void emit(const std::u16string& text) {
    // The bytes the log library writes: a line cut to its atomic length.
    std::string line = zqlog::logLine(text);
    std::lock_guard<std::mutex> lock(logMutex);
    note(line);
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

FileFailure fileFailure() {
    std::lock_guard<std::mutex> lock(logMutex);
    return failure;
}

bool fileFailed() {
    std::lock_guard<std::mutex> lock(logMutex);
    return failure.happened;
}

void forgetFileFailure() {
    std::lock_guard<std::mutex> lock(logMutex);
    failure = {};
    createReason.clear();
}

std::string createFailure() {
    std::lock_guard<std::mutex> lock(logMutex);
    return createReason;
}

}  // namespace mxmux
