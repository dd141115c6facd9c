// UTF-16 to UTF-8 for the file paths and the log library: the common one.
#pragma once

#include <string>

#include "common/Utf.h"

namespace platform {

// An unpaired surrogate makes a strict conversion fail; otherwise it becomes U+FFFD.
using common::utf16ToUtf8;

// A reason text of our own (ASCII) for a log line; without memory it is empty.
inline std::u16string asciiToUtf16(const char* text) noexcept {
    try {
        return std::u16string(text, text + std::char_traits<char>::length(text));
    } catch (...) {
        return {};
    }
}

}  // namespace platform
