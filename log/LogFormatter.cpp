#include "LogFormatter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zqlog {
namespace {

void appendAscii(std::u16string& out, const char* text) {
    for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

bool startsWith(const char16_t* text, const char* prefix) {
    for (; *prefix; ++prefix, ++text)
        if (*text != static_cast<char16_t>(*prefix)) return false;
    return true;
}

}  // namespace

std::u16string formatLog(const char16_t* format, va_list args) {
    std::u16string out;
    if (!format) return out;
    char number[64];
    const char16_t* p = format;
    while (*p) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        const char16_t* spec = p + 1;
        if (startsWith(spec, "%")) {
            out.push_back(u'%');
            p = spec + 1;
        } else if (startsWith(spec, "d")) {
            std::snprintf(number, sizeof number, "%d", va_arg(args, int));
            appendAscii(out, number);
            p = spec + 1;
        } else if (startsWith(spec, "X")) {
            std::snprintf(number, sizeof number, "%X", va_arg(args, unsigned int));
            appendAscii(out, number);
            p = spec + 1;
        } else if (startsWith(spec, "llu")) {
            std::snprintf(number, sizeof number, "%llu", va_arg(args, unsigned long long));
            appendAscii(out, number);
            p = spec + 3;
        } else if (startsWith(spec, "0.6f")) {
            std::snprintf(number, sizeof number, "%0.6f", va_arg(args, double));
            // A huge value does not fit the buffer; snprintf cut it safely.
            appendAscii(out, number);
            p = spec + 4;
        } else if (startsWith(spec, "ls") || startsWith(spec, "s")) {
            const auto* text = va_arg(args, const char16_t*);
            if (text)
                out += text;
            else
                appendAscii(out, "(null)");
            p = spec + (spec[0] == u'l' ? 2 : 1);
        } else if (startsWith(spec, "c")) {
            out.push_back(static_cast<char16_t>(va_arg(args, int)));
            p = spec + 1;
        } else {
            out.push_back(*p++);
        }
    }
    return out;
}

std::u16string formatLogArgs(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = formatLog(format, args);
    va_end(args);
    return out;
}

std::string toUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // an unpaired surrogate cannot be shown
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
    return out;
}

}  // namespace zqlog
