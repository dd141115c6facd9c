// UTF-16 to UTF-8, shared by the file paths and the log library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// An unpaired surrogate makes a strict conversion fail; otherwise it becomes U+FFFD.
inline bool utf16ToUtf8(const char16_t* text, size_t length, std::string& out, bool strict) {
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (strict) return false;
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// A reason text of our own (ASCII) for a log line; without memory it is empty.
inline std::u16string asciiToUtf16(const char* text) noexcept {
    try {
        return std::u16string(text, text + std::char_traits<char>::length(text));
    } catch (...) {
        return {};
    }
}

}  // namespace common
