/*
 * Converts paths and fixed-size text fields between the host's UTF-8 and the plug-in's UTF-16,
 * taking the native wide form of a path directly on Windows.
 */
#include "hostkit/Text.h"

#include "common/Utf.h"

namespace hostkit {

std::string utf8Path(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::u16string pluginPath(const std::filesystem::path& path) {
#ifdef _WIN32
    // Already UTF-16, unpaired surrogates included, as the system's own calls take it.
    const std::wstring& native = path.native();
    return std::u16string(native.begin(), native.end());
#else
    return common::utf8ToUtf16(utf8Path(path));
#endif
}

std::string fieldText(const MxqChar* field, size_t capacity) {
    // The capacity test comes first, so a full field without a NUL is never read past its end.
    size_t length = 0;
    while (length < capacity && field[length]) ++length;
    std::string out;
    common::utf16ToUtf8(reinterpret_cast<const char16_t*>(field), length, out, false);
    return out;
}

}  // namespace hostkit
