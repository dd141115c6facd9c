// Positioned reads through a window of the file: the reader's accesses
// come mostly in file order, so one window serves many small reads, and
// nothing of the file is held beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace aviread {

class FileWindow {
public:
    static constexpr size_t windowBytes = size_t(256) << 10;

    FileWindow() = default;
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // false with error() set when the file cannot be opened.
    bool open(const std::string& path);
    const std::string& error() const { return error_; }
    uint64_t size() const { return size_; }

    // Copies n bytes from pos; false when they do not all lie in the file.
    bool read(uint64_t pos, void* out, size_t n);
    bool readU32(uint64_t pos, uint32_t& value);

private:
    bool fill(uint64_t pos);

    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<uint8_t> window_;
    uint64_t windowPos_ = 0;
    size_t windowLength_ = 0;
    std::string error_;
};

}  // namespace aviread
