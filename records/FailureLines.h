// The writer's log lines that say its file failed, and their reading. A host
// that loads the plug-in learns a failure's reason only from these lines
// (the entry points return none): the writer logs with these formats and
// mxmux reads with them, so neither side can reword one alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace records {

inline constexpr char16_t writeFailedLine[] = u"Writing the AVI file failed at offset %llu: %ls";
inline constexpr char16_t closeFailedLine[] = u"Closing the AVI file failed: %ls";
inline constexpr char16_t createFailedLine[] = u"Create AVI file failed: %ls.";

// The %ls of a line made with format, which ends in "%ls" and then at most
// literal text; %llu stands for digits. Trailing spaces and line ends are
// not part of the line. Empty when the line was made with another format.
inline std::optional<std::u16string> failureReason(std::u16string_view format, std::u16string_view line) {
    while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r' || line.back() == u' ')) line.remove_suffix(1);
    size_t f = 0, l = 0;
    while (f < format.size()) {
        if (format.substr(f, 4) == u"%llu") {
            size_t start = l;
            while (l < line.size() && line[l] >= u'0' && line[l] <= u'9') ++l;
            if (l == start) return std::nullopt;
            f += 4;
        } else if (format.substr(f, 3) == u"%ls") {
            std::u16string_view tail = format.substr(f + 3);
            if (line.size() < l + tail.size() || line.substr(line.size() - tail.size()) != tail) return std::nullopt;
            return std::u16string(line.substr(l, line.size() - tail.size() - l));
        } else {
            if (l >= line.size() || line[l] != format[f]) return std::nullopt;
            ++f;
            ++l;
        }
    }
    return std::nullopt;
}

}  // namespace records
