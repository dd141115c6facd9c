// The tests' log: every line the plug-in logs, as UTF-8, through the log
// library's sink.
#pragma once

#include <string>
#include <vector>

namespace testlog {

std::vector<std::string> lines();
void clear();

}  // namespace testlog
