/*
 * Expands a printf-style UTF-16 format into text and turns finished text into UTF-8 log lines. One
 * template, formatWith, walks the format and pulls each argument by type from a source object:
 * VaArgs reads a va_list, ListArgs a tagged list, so both formatLog overloads share the same
 * parsing. logLine works on the result, adding the newline and applying the length limit.
 */
#include "LogFormatter.h"

#include "common/Utf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zqlog {
namespace {

// Going through unsigned char keeps a byte above 0x7F from being sign-extended into a 0xFFxx unit.
void appendAscii(std::u16string& out, const char* text) {
    for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

// A NUL in the text differs from the prefix character, so the comparison stops there and never
// runs past the end of the format.
bool startsWith(const char16_t* text, const char* prefix) {
    for (; *prefix; ++prefix, ++text)
        if (*text != static_cast<char16_t>(*prefix)) return false;
    return true;
}

// Where the arguments come from: a va_list, whose types the format string
// alone decides, or a counted list that can run out.
class VaArgs {
public:
    // Reads from its own copy, so the caller's va_list is not advanced and the caller still ends
    // it.
    explicit VaArgs(va_list args) { va_copy(args_, args); }
    ~VaArgs() { va_end(args_); }
    VaArgs(const VaArgs&) = delete;
    VaArgs& operator=(const VaArgs&) = delete;

    // Cannot detect a missing argument: each take trusts the format and reports success.
    bool take(int& v) { v = va_arg(args_, int); return true; }
    bool take(unsigned& v) { v = va_arg(args_, unsigned int); return true; }
    bool take(unsigned long long& v) { v = va_arg(args_, unsigned long long); return true; }
    bool take(double& v) { v = va_arg(args_, double); return true; }
    bool take(const char16_t*& v) { v = va_arg(args_, const char16_t*); return true; }

private:
    va_list args_;
};

class ListArgs {
public:
    explicit ListArgs(std::span<const LogArg> args) : args_(args) {}

    bool take(int& v) { return next(LogArg::Kind::Int, [&](const LogArg& a) { v = a.i; }); }
    bool take(unsigned& v) { return next(LogArg::Kind::UInt, [&](const LogArg& a) { v = a.u; }); }
    bool take(unsigned long long& v) { return next(LogArg::Kind::ULongLong, [&](const LogArg& a) { v = a.ull; }); }
    bool take(double& v) { return next(LogArg::Kind::Double, [&](const LogArg& a) { v = a.d; }); }
    bool take(const char16_t*& v) { return next(LogArg::Kind::Text, [&](const LogArg& a) { v = a.text; }); }

private:
    template <typename F>
    bool next(LogArg::Kind kind, F&& read) {
        if (used_ >= args_.size()) return false;
        // The index moves before the kind is checked, which is what uses up a mismatched argument.
        const LogArg& a = args_[used_++];
        if (a.kind != kind) return false;
        read(a);
        return true;
    }

    std::span<const LogArg> args_;
    size_t used_ = 0;
};

template <typename Args>
std::u16string formatWith(const char16_t* format, Args& args) {
    std::u16string out;
    if (!format) return out;
    char number[64];
    const char16_t* p = format;
    while (*p) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        const char16_t* conv = p + 1;
        const char16_t* end = nullptr;  // past the conversion, once it is formatted
        // In each branch startsWith runs before take, so an argument is consumed only once its
        // conversion has been recognised.
        if (startsWith(conv, "%")) {
            out.push_back(u'%');
            end = conv + 1;
        } else if (int v; startsWith(conv, "d") && args.take(v)) {
            std::snprintf(number, sizeof number, "%d", v);
            appendAscii(out, number);
            end = conv + 1;
        } else if (unsigned v; startsWith(conv, "X") && args.take(v)) {
            std::snprintf(number, sizeof number, "%X", v);
            appendAscii(out, number);
            end = conv + 1;
        } else if (unsigned long long v; startsWith(conv, "llu") && args.take(v)) {
            std::snprintf(number, sizeof number, "%llu", v);
            appendAscii(out, number);
            end = conv + 3;
        } else if (double v; startsWith(conv, "0.6f") && args.take(v)) {
            std::snprintf(number, sizeof number, "%0.6f", v);
            // A huge value does not fit the buffer; snprintf cut it safely.
            appendAscii(out, number);
            end = conv + 4;
        } else if (const char16_t* v; (startsWith(conv, "ls") || startsWith(conv, "s")) && args.take(v)) {
            if (v)
                out += v;
            else
                appendAscii(out, "(null)");
            end = conv + (conv[0] == u'l' ? 2 : 1);
        } else if (int v; startsWith(conv, "c") && args.take(v)) {
            out.push_back(static_cast<char16_t>(v));
            end = conv + 1;
        }
        if (end) {
            p = end;
        } else {
            // Only the '%' is copied; the characters after it follow as ordinary text. "%5d"
            // therefore comes out unchanged and takes no argument.
            out.push_back(*p++);
        }
    }
    return out;
}

}  // namespace

std::u16string formatLog(const char16_t* format, va_list args) {
    VaArgs source(args);
    return formatWith(format, source);
}

std::u16string formatLog(const char16_t* format, std::span<const LogArg> args) {
    ListArgs source(args);
    return formatWith(format, source);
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
    common::utf16ToUtf8(text.data(), text.size(), out, false);
    return out;
}

std::string logLine(const std::u16string& text) {
    std::string line = toUtf8(text);
    // The newline is added before measuring, so 4095 bytes without one still fit, while 4096
    // become 4097 and are cut. Empty text gives a lone newline.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    if (line.size() <= maxLineBytes) return line;
    static constexpr char ellipsis[] = "\xE2\x80\xA6\n";
    // The ellipsis and newline take 4 bytes, leaving 4092. If line[4092] is a continuation byte,
    // the loop steps back to the lead byte and drops that whole character: one starting at 4091
    // leaves 4091 bytes, and the line ends up 4095 long.
    size_t keep = maxLineBytes - (sizeof ellipsis - 1);
    while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
    line.resize(keep);
    line += ellipsis;
    return line;
}

}  // namespace zqlog
