// The tests' log library: every line the plug-in logs, as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace testlog {

std::vector<std::string> lines();
void clear();

}  // namespace testlog
