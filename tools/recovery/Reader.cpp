/*
 * Serves positioned reads from a window that is refilled at the position asked for; open must
 * succeed first, as it sets the size and allocates the window.
 */
#include "Reader.h"

#include <algorithm>
#include <cstring>

namespace avi::recovery {

std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

bool Reader::open(const char16_t* path) {
    file_ = platform::openExistingFile(path, false);
    if (file_ == platform::invalidFile) return false;
    int64_t n = platform::fileLength(file_);
    if (n < 0) return false;
    size_ = uint64_t(n);
    window_.reset(new uint8_t[windowBytes]);
    return true;
}

bool Reader::read(uint64_t pos, void* out, size_t n) {
    // Subtracting avoids overflow in pos + n; failed_ stays unset here.
    if (pos > size_ || n > size_ - pos) return false;
    if (pos >= windowPos_ && pos + n <= windowPos_ + windowLength_) {
        std::memcpy(out, window_.get() + (pos - windowPos_), n);
        return true;
    }
    if (n > windowBytes) return exact(pos, out, n);
    size_t want = size_t(std::min<uint64_t>(windowBytes, size_ - pos));
    // A failed refill may leave the window half overwritten, so it counts as empty until the read
    // succeeds.
    windowLength_ = 0;
    if (!exact(pos, window_.get(), want)) return false;
    windowPos_ = pos;
    windowLength_ = want;
    std::memcpy(out, window_.get(), n);
    return true;
}

bool Reader::exact(uint64_t pos, void* out, size_t n) {
    if (platform::readAt(file_, pos, out, n) == int64_t(n)) return true;
    // Later failures keep the first error's text.
    if (!failed_) error_ = narrow(platform::lastErrorText());
    failed_ = true;
    return false;
}

}  // namespace avi::recovery
