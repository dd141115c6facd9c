// Text conversions between the tool (UTF-8) and the host interface (UTF-16).
#pragma once

#include <cstdint>
#include <string>

#include <mx_qorn/mx_qorn.h>

namespace mxmux {

// Invalid UTF-8 bytes become U+FFFD.
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const MxqChar* text, size_t maxUnits);

// The four characters of a fourcc, lowest byte first ("AVI ").
std::string fourccString(uint32_t fourcc);
// "AVI" -> "AVI " (padded with spaces); false for more than four bytes.
bool parseFourcc(const std::string& text, uint32_t& fourcc);

}  // namespace mxmux
