#include "tests/CaptureLog.h"

#include <cstdarg>
#include <mutex>

#include "log/LogFormatter.h"
#include "log/ZQLog.h"

namespace {
std::mutex mutex;
std::vector<std::string>& captured() {
    static std::vector<std::string> all;
    return all;
}
void record(const std::u16string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    captured().push_back(zqlog::toUtf8(text));
}
}  // namespace

namespace testlog {
std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return captured();
}
void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    captured().clear();
}
}  // namespace testlog

extern "C" void LogMessage(const MxqChar* text) { record(reinterpret_cast<const char16_t*>(text)); }

extern "C" void LogFormat(const MxqChar* format, ...) {
    va_list args;
    va_start(args, format);
    record(zqlog::formatLog(reinterpret_cast<const char16_t*>(format), args));
    va_end(args);
}
