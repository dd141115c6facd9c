// Text across the boundary: the plug-in's MxqChar strings (UTF-16) beside
// the host's UTF-8 and file system paths.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <mx_qorn/mx_qorn.h>

namespace hostkit {

// The string as the plug-in's calls take it (MxqChar is wchar_t on Windows).
inline const MxqChar* mxq(const std::u16string& text) { return reinterpret_cast<const MxqChar*>(text.c_str()); }
inline const MxqChar* mxq(const char16_t* text) { return reinterpret_cast<const MxqChar*>(text); }

// A path for CreateMediaFile / InitMediaFileMultiStream; invalid UTF-8 in
// a Linux path becomes U+FFFD. A path made from a narrow string is in the
// ANSI code page on Windows: build it from a u8 string there.
std::u16string pluginPath(const std::filesystem::path& path);
// The path's bytes as UTF-8, for messages.
std::string utf8Path(const std::filesystem::path& path);

// A NUL-terminated field of at most capacity units (the tables' names) as UTF-8.
std::string fieldText(const MxqChar* field, size_t capacity);

}  // namespace hostkit
