#include "hostkit/Text.h"

#include "common/Utf.h"

namespace hostkit {

std::string utf8Path(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::u16string pluginPath(const std::filesystem::path& path) { return common::utf8ToUtf16(utf8Path(path)); }

std::string fieldText(const MxqChar* field, size_t capacity) {
    size_t length = 0;
    while (length < capacity && field[length]) ++length;
    std::string out;
    common::utf16ToUtf8(reinterpret_cast<const char16_t*>(field), length, out, false);
    return out;
}

}  // namespace hostkit
