// The scenarios the host drives through the table slots, and the host's
// side of each call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <mx_qorn/mx_qorn.h>

#include "hostkit/Files.h"
#include "hostkit/Records.h"

namespace scenarios {

struct Context {
    const FileFormatDesc* single = nullptr;
    const FileFormatDesc* multi = nullptr;
    bool failed = false;
    std::vector<std::u16string> outputs;  // of the current scenario, to hash
};

struct Scenario {
    const char16_t* name;
    void (*run)(Context&);
    bool large;
    bool keep;  // false: the output is removed once hashed
};

extern const std::vector<Scenario> all;

// Files by UTF-16 name, for the host's own checks.
std::FILE* openForReading(const std::u16string& name);
bool removeName(const std::u16string& name);
bool makeFolder(const std::u16string& name);

}  // namespace scenarios
