// A fourcc as text for our tools' output, and back from a command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

enum class FourccText {
    dotted,  // a byte outside printable ASCII shows as '.'
    raw,     // the four bytes as they are
};

inline std::string fourccText(uint32_t fourcc, FourccText policy = FourccText::dotted) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = char((fourcc >> (8 * i)) & 0xFF);
        text.push_back(policy == FourccText::raw || (c >= 0x20 && c < 0x7F) ? c : '.');
    }
    return text;
}

// The bytes as UTF-16 for the writer's log, as "%c%c%c%c" shows them: a
// zero byte ends the text.
inline void fourccChars(uint32_t fourcc, char16_t (&text)[5]) {
    int n = 0;
    for (; n < 4 && ((fourcc >> (8 * n)) & 0xFF) != 0; ++n) text[n] = char16_t((fourcc >> (8 * n)) & 0xFF);
    text[n] = 0;
}

// "AVI" -> "AVI " (padded with spaces); false for none or more than four bytes.
inline bool parseFourcc(std::string_view text, uint32_t& fourcc) {
    if (text.empty() || text.size() > 4) return false;
    fourcc = 0;
    for (size_t i = 0; i < 4; ++i) fourcc |= uint32_t(uint8_t(i < text.size() ? text[i] : ' ')) << (8 * i);
    return true;
}

}  // namespace common
