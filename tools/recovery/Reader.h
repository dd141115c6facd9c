// Positioned reads of the file under repair, by UTF-16 name, through a
// window. Not aviread's FileWindow: repair needs the name as the writer
// takes it, the writer's lock, and a read that failed told apart from one
// past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace avi::recovery {

// Platform texts for the report, non-ASCII as '?'.
std::string narrow(const std::u16string& text);

// Positioned reads through a window: the walk reads chunk headers in file
// order, so one window serves many of them.
class Reader {
public:
    static constexpr size_t windowBytes = size_t(256) << 10;

    ~Reader() { close(); }
    void close() {
        if (file_ != platform::invalidFile) platform::closeFile(file_);
        file_ = platform::invalidFile;
    }
    bool open(const char16_t* path);
    // False while a writer has the file open: it holds the lock.
    bool lock() { return platform::tryLockFile(file_); }
    uint64_t size() const { return size_; }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

    // False when the bytes do not all lie in the file, or reading failed.
    bool read(uint64_t pos, void* out, size_t n);

private:
    bool exact(uint64_t pos, void* out, size_t n);

    platform::FileHandle file_ = platform::invalidFile;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t windowPos_ = 0;
    size_t windowLength_ = 0;
    bool failed_ = false;
    std::string error_;
};

}  // namespace avi::recovery
