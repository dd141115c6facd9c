// The log library the plug-in imports. Lines go to standard error, or are
// appended to the file named by ZQ_LOG_FILE.
#include "ZQLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "LogFormatter.h"

namespace {

std::mutex outputMutex;

void emit(const std::u16string& text) {
    std::string line = zqlog::toUtf8(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard<std::mutex> lock(outputMutex);
    const char* path = std::getenv("ZQ_LOG_FILE");
    if (path && *path) {
        if (std::FILE* f = std::fopen(path, "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

const char16_t* asUtf16(const MxqChar* text) { return reinterpret_cast<const char16_t*>(text); }

}  // namespace

extern "C" MXQ_EXPORT void LogMessage(const MxqChar* text) {
    try {
        emit(text ? std::u16string(asUtf16(text)) : std::u16string());
    } catch (...) {
    }
}

extern "C" MXQ_EXPORT void LogFormat(const MxqChar* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        emit(zqlog::formatLog(asUtf16(format), args));
    } catch (...) {
    }
    va_end(args);
}
