// The formatter behind LogFormat. It knows only the conversions the plug-in
// uses and copies everything else literally, so a stray '%' never consumes
// an argument that was not passed for it.
#pragma once

#include <cstdarg>
#include <string>

namespace zqlog {

std::u16string formatLog(const char16_t* format, va_list args);
std::u16string formatLogArgs(const char16_t* format, ...);

std::string toUtf8(const std::u16string& text);

}  // namespace zqlog
