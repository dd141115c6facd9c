#include "FileWindow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/LittleEndian.h"

namespace aviread {
namespace {

bool preadAll(int fd, uint8_t* out, size_t n, uint64_t pos) {
    while (n > 0) {
        ssize_t got = ::pread(fd, out, n, off_t(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= size_t(got);
        pos += uint64_t(got);
    }
    return true;
}

}  // namespace

FileWindow::~FileWindow() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileWindow::open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    size_ = uint64_t(st.st_size);
    window_.resize(windowBytes);
    return true;
}

bool FileWindow::fill(uint64_t pos) {
    size_t n = size_ - pos < windowBytes ? size_t(size_ - pos) : windowBytes;
    windowLength_ = 0;
    if (!preadAll(fd_, window_.data(), n, pos)) return false;
    windowPos_ = pos;
    windowLength_ = n;
    return true;
}

bool FileWindow::read(uint64_t pos, void* out, size_t n) {
    if (fd_ < 0 || pos > size_ || n > size_ - pos) return false;
    if (n == 0) return true;
    if (n > windowBytes) return preadAll(fd_, static_cast<uint8_t*>(out), n, pos);
    if (pos < windowPos_ || pos + n > windowPos_ + windowLength_) {
        if (!fill(pos)) return false;
    }
    std::memcpy(out, window_.data() + (pos - windowPos_), n);
    return true;
}

bool FileWindow::readU32(uint64_t pos, uint32_t& value) {
    uint8_t b[4];
    if (!read(pos, b, 4)) return false;
    value = avi::loadLE32(b);
    return true;
}

}  // namespace aviread
