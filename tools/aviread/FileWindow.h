// Positioned reads through a window of the file: the reader's and repair's
// accesses come mostly in file order, so one window serves many small
// reads, and nothing of the file is held beyond it. Files are named as the
// writer names them, in UTF-16, and opened through platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace aviread {

class FileWindow {
public:
    static constexpr size_t windowBytes = size_t(256) << 10;

    FileWindow() = default;
    ~FileWindow() { close(); }
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // false with error() set when the file cannot be opened, or its
    // length not be had.
    bool open(const char16_t* path);
    // A UTF-8 name, for the reader's callers; only a regular file opens,
    // and a name that is not valid UTF-8 names none.
    bool open(const std::string& path);
    void close();
    // False while a writer has the file open: it holds the lock.
    bool lock();

    uint64_t size() const { return size_; }
    // A read failed (not one past the end); error() says why.
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

    // Copies n bytes from pos; false when they do not all lie in the file,
    // or reading failed.
    bool read(uint64_t pos, void* out, size_t n);
    bool readU32(uint64_t pos, uint32_t& value);

private:
    bool exact(uint64_t pos, void* out, size_t n);

    // A platform::FileHandle; kept as its integer so that users of the
    // window need not see platform/.
    intptr_t file_ = -1;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t windowPos_ = 0;
    size_t windowLength_ = 0;
    bool failed_ = false;
    std::string error_;
};

}  // namespace aviread
