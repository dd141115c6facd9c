// The log library of the fuzzers: every line is formatted, as the host's
// library would, then dropped. Set MX_FUZZ_LOG=1 to see them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/LogFormatter.h"
#include "log/LogSink.h"

namespace {

bool showLines() {
    static const bool show = std::getenv("MX_FUZZ_LOG") != nullptr;
    return show;
}

void emit(const std::u16string& text) {
    std::string line = zqlog::toUtf8(text);
    if (showLines()) std::fprintf(stderr, "log: %s\n", line.c_str());
}

const bool installed = (zqlog::setLineSink(&emit), true);

}  // namespace
