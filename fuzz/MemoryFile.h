// A file that lives in memory (memfd_create) and is named by a path,
// /proc/self/fd/N, so the readers and the repair, which open paths, work on
// the fuzzer's bytes without a byte reaching the disk. One per process and
// purpose, refilled for every input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class MemoryFile {
public:
    explicit MemoryFile(const char* name) {
        fd_ = ::memfd_create(name, MFD_CLOEXEC);
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        path16_.assign(path_.begin(), path_.end());
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& path() const { return path_; }
    const char16_t* path16() const { return path16_.c_str(); }

    void fill(const uint8_t* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        for (size_t done = 0; done < size;) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) std::abort();
            done += size_t(n);
        }
    }

    std::vector<uint8_t> contents() const {
        off_t n = ::lseek(fd_, 0, SEEK_END);
        if (n < 0) std::abort();
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        for (size_t done = 0; done < bytes.size();) {
            ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done, off_t(done));
            if (got <= 0) std::abort();
            done += size_t(got);
        }
        return bytes;
    }

private:
    int fd_ = -1;
    std::string path_;
    std::u16string path16_;
};
