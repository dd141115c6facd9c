// UTF-8 and UTF-16, both ways. An unpaired surrogate or an invalid UTF-8
// sequence never passes through as garbage: it becomes U+FFFD, or makes a
// strict conversion fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

inline void appendUtf8(std::string& out, uint32_t c) {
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

// Appends to out; false (out then holds a part) only when strict meets an
// unpaired surrogate.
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
        appendUtf8(out, c);
    }
    return true;
}

inline std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    utf16ToUtf8(text.data(), text.size(), out, false);
    return out;
}

// Appends to out. Each byte that does not start a valid sequence becomes one
// U+FFFD; strict instead fails there (out then holds a part), and takes an
// overlong form for one too: what passes strictly converts back to the same
// bytes.
inline bool utf8ToUtf16(std::string_view text, std::u16string& out, bool strict) {
    size_t i = 0, n = text.size();
    auto byte = [&](size_t k) { return uint8_t(text[k]); };
    while (i < n) {
        uint32_t c = byte(i), need = 0;
        if (c < 0x80) {
            need = 0;
        } else if ((c & 0xE0) == 0xC0) {
            need = 1, c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2, c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3, c &= 0x07;
        } else {
            if (strict) return false;
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        bool ok = true;
        for (uint32_t k = 1; ok && k <= need; ++k) {
            if (i + k >= n || (byte(i + k) & 0xC0) != 0x80)
                ok = false;
            else
                c = c << 6 | (byte(i + k) & 0x3F);
        }
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            if (strict) return false;
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        static constexpr uint32_t shortest[] = {0, 0x80, 0x800, 0x10000};
        if (strict && c < shortest[need]) return false;
        i += need + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return true;
}

// Overlong forms are not checked for.
inline std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    utf8ToUtf16(text, out, false);
    return out;
}

// A system's text for a report in ASCII: anything else becomes '?'.
inline std::string narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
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
