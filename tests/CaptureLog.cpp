/*
 * Collects each logged line as UTF-8 in one list guarded by a mutex: the sink is set during static
 * initialization, record appends, and tests take a copy with lines or empty the list with clear.
 */
#include "tests/CaptureLog.h"

#include <mutex>

#include "log/LogFormatter.h"
#include "log/LogSink.h"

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
// Before main: the plug-in's code logs only from the tests.
const bool installed = (zqlog::setLineSink(&record), true);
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
