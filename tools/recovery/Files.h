// The file work around a repair: names, the new file beside its target,
// copying the kept bytes, the rename into place.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace recovery {

// The same file under both names: device and file number, links followed.
bool sameFile(const char16_t* a, const char16_t* b);

// Anything at the name, a dangling link too.
bool taken(const char16_t* name);

// A new file ".NAME.XXXXXX.part" beside target, created exclusively.
platform::FileHandle createBeside(const char16_t* target, std::u16string& name, std::string& why);

// The first bytes of one file into the new file out, which is closed after.
bool copyPrefix(const char16_t* from, platform::FileHandle out, uint64_t bytes, std::string& why);

// The finished new file onto its name: over what is there with replace,
// else only while nothing is (a link does not replace).
bool moveInto(const std::u16string& from, const char16_t* to, bool replace, std::string& why);

// The file's length, or -1.
int64_t lengthOf(const char16_t* path);

}  // namespace recovery
