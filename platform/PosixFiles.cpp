#ifndef _WIN32
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform.h"

namespace platform {
namespace {

// UTF-16 to UTF-8; false for an unpaired surrogate, which names no file.
bool pathToUtf8(const char16_t* path, std::string& out) {
    for (const char16_t* p = path; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

}  // namespace

bool removeFile(const char16_t* path) {
    std::string utf8;
    if (!path || !pathToUtf8(path, utf8)) return false;
    return ::unlink(utf8.c_str()) == 0;
}

FileHandle createFile(const char16_t* path) {
    std::string utf8;
    if (!path || !pathToUtf8(path, utf8)) {
        errno = EINVAL;
        return invalidFile;
    }
    int fd = ::open(utf8.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? invalidFile : FileHandle(fd);
}

bool writeAt(FileHandle file, uint64_t offset, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(int(file), bytes, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool writeAt2(FileHandle file, uint64_t offset, const void* a, size_t aSize, const void* b, size_t bSize) {
    iovec parts[2] = {{const_cast<void*>(a), aSize}, {const_cast<void*>(b), bSize}};
    ssize_t n;
    do {
        n = ::pwritev(int(file), parts, 2, off_t(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    // A short gather write: finish piece by piece.
    size_t done = size_t(n);
    if (done < aSize)
        return writeAt(file, offset + done, static_cast<const char*>(a) + done, aSize - done) &&
               writeAt(file, offset + aSize, b, bSize);
    done -= aSize;
    return writeAt(file, offset + aSize + done, static_cast<const char*>(b) + done, bSize - done);
}

bool closeFile(FileHandle file) { return ::close(int(file)) == 0; }

std::u16string lastErrorText() {
    std::u16string out;
    for (const char* p = std::strerror(errno); *p; ++p) out.push_back(char16_t(static_cast<unsigned char>(*p)));
    return out;
}

}  // namespace platform
#endif
