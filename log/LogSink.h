// Where the lines of LogMessage and LogFormat go. The entry points format
// each line and hand its text to the sink; without one they write it as the
// log library does, to standard error or appended to ZQ_LOG_FILE. An
// executable that is its own log library (the tests, the fuzzers, mxmux)
// sets a sink of its own.
#pragma once

#include <string>

namespace zqlog {

// Called with each line's text, before logLine; it may be called from
// several threads at once.
using LineSink = void (*)(const std::u16string& text);

// The sink for the lines that follow; null sends them to the library's own
// output again.
void setLineSink(LineSink sink) noexcept;

}  // namespace zqlog
