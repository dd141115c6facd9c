/*
 * Serves positioned reads of a file from one buffer, refilled from the requested position whenever
 * a read is not wholly inside it. Opening takes the file's length once, and every read is checked
 * against that length before the buffer or the platform is touched. Reads larger than the buffer
 * go straight into the caller's memory. Both ways end in exact(), which either gets all the bytes
 * or records the platform's error, so a read past the end returns false without setting failed().
 */
#include "FileWindow.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "common/LittleEndian.h"
#include "common/Utf.h"
#include "platform/Platform.h"

namespace aviread {

static_assert(std::is_same_v<platform::FileHandle, intptr_t> && platform::invalidFile == -1);

bool FileWindow::open(const char16_t* path) {
    close();
    failed_ = false;
    error_.clear();
    platform::FileHandle file = platform::openExistingFile(path, false);
    if (file == platform::invalidFile) {
        error_ = common::narrow(platform::lastErrorText());
        return false;
    }
    file_ = file;
    int64_t n = platform::fileLength(file);
    if (n < 0) {
        error_ = common::narrow(platform::lastErrorText());
        close();
        return false;
    }
    size_ = uint64_t(n);
    window_.reset(new uint8_t[windowBytes]);
    return true;
}

bool FileWindow::open(const std::string& path) {
    // The conversion puts U+FFFD for what is not UTF-8; only a valid name
    // comes back as it went in.
    std::u16string wide = common::utf8ToUtf16(path);
    if (common::utf16ToUtf8(wide) != path) {
        close();
        failed_ = false;
        error_ = "the name is not valid UTF-8";
        return false;
    }
    if (!open(wide.c_str())) return false;
    // Only a regular file is read: a folder's reads fail, and a device's
    // length says nothing of its bytes.
    std::error_code ec;
    std::filesystem::file_status st = std::filesystem::status(std::filesystem::path(wide), ec);
    if (!ec && st.type() != std::filesystem::file_type::regular) {
        close();
        error_ = st.type() == std::filesystem::file_type::directory ? "it is a directory" : "it is not a regular file";
        return false;
    }
    return true;
}

void FileWindow::close() {
    if (file_ != platform::invalidFile) platform::closeFile(file_);
    file_ = platform::invalidFile;
    size_ = 0;
    windowPos_ = 0;
    windowLength_ = 0;
}

bool FileWindow::lock() { return platform::tryLockFile(file_); }

bool FileWindow::read(uint64_t pos, void* out, size_t n) {
    // Once pos > size_ is ruled out, size_ - pos cannot wrap, whereas pos + n could for a huge n.
    if (file_ == platform::invalidFile || pos > size_ || n > size_ - pos) return false;
    if (n == 0) return true;
    if (pos >= windowPos_ && pos + n <= windowPos_ + windowLength_) {
        std::memcpy(out, window_.get() + (pos - windowPos_), n);
        return true;
    }
    if (n > windowBytes) return exact(pos, out, n);
    size_t want = size_t(std::min<uint64_t>(windowBytes, size_ - pos));
    // The window counts as empty until the refill succeeds, because a failed read may have
    // overwritten part of the buffer.
    windowLength_ = 0;
    if (!exact(pos, window_.get(), want)) return false;
    windowPos_ = pos;
    windowLength_ = want;
    std::memcpy(out, window_.get(), n);
    return true;
}

bool FileWindow::readU32(uint64_t pos, uint32_t& value) {
    uint8_t b[4];
    if (!read(pos, b, 4)) return false;
    value = common::loadLE32(b);
    return true;
}

// The first failure is the one reported.
bool FileWindow::exact(uint64_t pos, void* out, size_t n) {
    // A short count is as much a failure as an error, since read() has already checked that the
    // bytes lie in the file.
    if (platform::readAt(file_, pos, out, n) == int64_t(n)) return true;
    if (!failed_) error_ = common::narrow(platform::lastErrorText());
    failed_ = true;
    return false;
}

}  // namespace aviread
