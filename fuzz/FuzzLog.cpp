// The log library of the fuzzers: every line is formatted, as the host's
// library would, then dropped. Set MX_FUZZ_LOG=1 to see them.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/LogFormatter.h"
#include "log/ZQLog.h"

namespace {

bool showLines() {
    static const bool show = std::getenv("MX_FUZZ_LOG") != nullptr;
    return show;
}

void emit(const std::u16string& text) {
    std::string line = zqlog::toUtf8(text);
    if (showLines()) std::fprintf(stderr, "log: %s\n", line.c_str());
}

}  // namespace

extern "C" void LogMessage(const MxqChar* text) {
    emit(text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string());
}

extern "C" void LogFormat(const MxqChar* format, ...) {
    va_list args;
    va_start(args, format);
    emit(zqlog::formatLog(reinterpret_cast<const char16_t*>(format), args));
    va_end(args);
}
