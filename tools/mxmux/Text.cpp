/*
 * Converts strings between UTF-8 and UTF-16, and fourccs between their 32-bit value and text. The
 * functions keep no state and report no decoding errors: what the converters reject becomes U+FFFD
 * and the conversion goes on, while parseFourcc alone can refuse its input.
 */
#include "Text.h"

namespace mxmux {

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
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
        // Only the lead byte is given up, and the bytes after it are looked at afresh, so a broken
        // sequence doesn't swallow valid text: E2 82 41 gives U+FFFD twice, then "A".
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += need + 1;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here, whose upper bits (0x3D) and lower ten (0x200) make the
            // pair D83D DE00.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

std::string utf16ToUtf8(const MxqChar* text, size_t maxUnits) {
    std::string out;
    for (size_t i = 0; i < maxUnits && text[i]; ++i) {
        uint32_t c = uint16_t(text[i]);
        // The bound is tested before the next unit is read, so a high surrogate in the last unit
        // counts as unpaired and becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < maxUnits && uint16_t(text[i + 1]) >= 0xDC00 &&
            uint16_t(text[i + 1]) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint16_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            // U+00E9 gives C3 A9: the bits above the low six, then those six.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string fourccString(uint32_t fourcc) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = char((fourcc >> (8 * i)) & 0xFF);
        text.push_back(c >= 0x20 && c < 0x7F ? c : '.');
    }
    return text;
}

bool parseFourcc(const std::string& text, uint32_t& fourcc) {
    if (text.empty() || text.size() > 4) return false;
    fourcc = 0;
    // "AVI" gives 0x20495641. The cast to uint8_t keeps a byte above 0x7F from sign-extending into
    // the characters after it.
    for (size_t i = 0; i < 4; ++i) fourcc |= uint32_t(uint8_t(i < text.size() ? text[i] : ' ')) << (8 * i);
    return true;
}

}  // namespace mxmux
