// The log library the plug-in imports. Lines go to standard error, or are
// appended to the file named by ZQ_LOG_FILE. The variable is read once,
// when the library is loaded, before any host thread runs: reading the
// environment at a line races with a host thread that changes it (setenv
// may move the array getenv walks). The file itself is opened at the first
// line, so a process that never logs creates none. Each line is one write,
// with no stdio buffer in between, so lines from several threads or
// processes never interleave. A sink set with setLineSink takes the lines
// instead.
#include "ZQLog.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

#include <atomic>
#include <iterator>
#include <string>

#include "LogFormatter.h"
#include "LogSink.h"

namespace {

constinit std::atomic<zqlog::LineSink> sink{nullptr};

#ifdef _WIN32

// ZQ_LOG_FILE as it was at load; empty when unset, empty or too long. The
// longest value an environment variable can have fits.
constinit wchar_t logPath[32768] = {};

// Runs during the library's first DLL_PROCESS_ATTACH (from the C runtime's
// entry point, as every constructor of a DLL), or at an executable's start
// when linked in. Only the variable is read here: under the loader lock
// nothing is opened.
__attribute__((constructor)) void readSetting() noexcept {
    DWORD length = GetEnvironmentVariableW(L"ZQ_LOG_FILE", logPath, DWORD(std::size(logPath)));
    if (length == 0 || length >= std::size(logPath)) logPath[0] = 0;
}

// Null: standard error, through the C runtime so that its text mode still
// turns the newline into CR LF there.
HANDLE openOutput() noexcept {
    if (logPath[0] == 0) return nullptr;
    // Append-only access: every write goes to the end, as with O_APPEND.
    // The handle is not inherited by child processes.
    HANDLE h = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void writeLine(const std::string& line) {
    static const HANDLE file = openOutput();
    const char* data = line.data();
    size_t left = line.size();
    if (!file) {
        _write(2, data, static_cast<unsigned>(left));
        return;
    }
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}

#else

static_assert(zqlog::maxLineBytes <= PIPE_BUF, "a line must fit one atomic write");

// ZQ_LOG_FILE as it was at load; empty when unset or empty, and also when
// longer than a path can be (open would refuse it anyway).
constinit char logPath[PATH_MAX] = {};

// Runs once, when the library is loaded (linked into an executable: before
// its other constructors), so that no line reads the environment.
__attribute__((constructor(101))) void readSetting() noexcept {
    const char* path = std::getenv("ZQ_LOG_FILE");
    if (!path) return;
    size_t length = std::strlen(path);
    if (length < sizeof logPath) std::memcpy(logPath, path, length + 1);
}

int openOutput() noexcept {
    if (logPath[0] != 0) {
        int fd = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
    }
    return STDERR_FILENO;
}

void writeLine(const std::string& line) {
    static const int fd = openOutput();
    const char* data = line.data();
    size_t left = line.size();
    // Only a signal or a full disk cuts a write short; the rest follows so
    // that the next line still starts on a line of its own.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

#endif

const char16_t* asUtf16(const MxqChar* text) { return reinterpret_cast<const char16_t*>(text); }

void emit(const std::u16string& text) {
    if (zqlog::LineSink to = sink.load(std::memory_order_acquire)) {
        to(text);
        return;
    }
    writeLine(zqlog::logLine(text));
}

}  // namespace

void zqlog::setLineSink(LineSink to) noexcept { sink.store(to, std::memory_order_release); }

// Exported by name; on Windows ZQ_Log.def gives the exports and their
// ordinals, and an executable with this library linked in exports nothing.
#ifdef _WIN32
#define ZQLOG_EXPORT
#else
#define ZQLOG_EXPORT MXQ_EXPORT
#endif

extern "C" ZQLOG_EXPORT void LogMessage(const MxqChar* text) {
    try {
        emit(text ? std::u16string(asUtf16(text)) : std::u16string());
    } catch (...) {
    }
}

extern "C" ZQLOG_EXPORT void LogFormat(const MxqChar* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        emit(zqlog::formatLog(asUtf16(format), args));
    } catch (...) {
    }
    va_end(args);
}
