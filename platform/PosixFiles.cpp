/*
 * Implements the file layer on POSIX calls: UTF-16 paths become UTF-8, and reads and writes carry
 * their own offset, so the descriptor's file position plays no part. Failure shows in a call's
 * result, and lastErrorText puts the current errno into words. createFile also keeps its failure
 * in a thread-local record, from which lastCreateFailure answers even after errno has changed.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "Platform.h"
#include "common/Utf.h"

namespace platform {
namespace {

// An unpaired surrogate names no file. Without memory for the copy there
// is no file either: bad_alloc must not leave a noexcept entry point.
bool pathToUtf8(const char16_t* path, std::string& out) {
    try {
        return common::utf16ToUtf8(path, std::char_traits<char16_t>::length(path), out, true);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

// The last createFile failure of this thread: errno, and what stood at the
// path when the cause was that something did.
struct CreateFailure {
    int error = 0;
    bool invalidName = false;
    mode_t existing = 0;
};
thread_local CreateFailure lastCreate;

FileHandle failCreate(int error, bool invalidName, const std::string& utf8) {
    lastCreate = {error, invalidName, 0};
    struct stat st;
    // Only for these errors can what stands at the path improve the message. lstat looks at a link
    // itself, not at its target, so lastCreateFailure can name it.
    if ((error == EEXIST || error == EACCES || error == EISDIR) && !utf8.empty() && ::lstat(utf8.c_str(), &st) == 0)
        lastCreate.existing = st.st_mode;
    // lstat may have overwritten errno.
    errno = error;
    return invalidFile;
}

}  // namespace

bool removeFile(const char16_t* path) {
    std::string utf8;
    if (!path || !pathToUtf8(path, utf8)) return false;
    struct stat st;
    if (::lstat(utf8.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EEXIST;
        return false;
    }
    return ::unlink(utf8.c_str()) == 0;
}

FileHandle createFile(const char16_t* path) {
    std::string utf8;
    if (!path || !pathToUtf8(path, utf8)) return failCreate(EINVAL, true, {});
    // 0666 is narrowed by the process umask; O_CLOEXEC keeps the descriptor out of programs the
    // host starts.
    int fd = ::open(utf8.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failCreate(errno, false, utf8);
    // Advisory: a file system without locks still gets its file.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return FileHandle(fd);
}

bool tryLockFile(FileHandle file) {
    if (::flock(int(file), LOCK_EX | LOCK_NB) == 0) return true;
    // Only EWOULDBLOCK means another holder; a different failure, such as a file system without
    // locks, counts as free. The lock belongs to the open file, so a second open in the same
    // process conflicts too.
    return errno != EWOULDBLOCK;
}

bool writeAt(FileHandle file, uint64_t offset, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(int(file), bytes, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // No progress without an error would loop forever, so it is turned into EIO.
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
    // With aSize 8 and bSize 100, n = 5 leaves 3 bytes of a for offset + 5, then b whole at offset
    // + 8; n = 50 leaves b from its byte 42, at offset + 50. A complete write leaves size 0, for
    // which writeAt makes no call.
    if (done < aSize)
        return writeAt(file, offset + done, static_cast<const char*>(a) + done, aSize - done) &&
               writeAt(file, offset + aSize, b, bSize);
    done -= aSize;
    return writeAt(file, offset + aSize + done, static_cast<const char*>(b) + done, bSize - done);
}

// Not retried on EINTR: the descriptor may already be released and its number in use again.
// Closing also drops the lock.
bool closeFile(FileHandle file) { return ::close(int(file)) == 0; }

bool flushFile(FileHandle file) {
    int rc;
    do {
        rc = ::fsync(int(file));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

FileHandle openExistingFile(const char16_t* path, bool writable) {
    std::string utf8;
    if (!path || !pathToUtf8(path, utf8)) {
        errno = EINVAL;
        return invalidFile;
    }
    // Unlike createFile, this follows links and takes no lock; a caller that needs one calls
    // tryLockFile.
    int fd = ::open(utf8.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return fd < 0 ? invalidFile : FileHandle(fd);
}

int64_t readAt(FileHandle file, uint64_t offset, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(int(file), bytes + done, size - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes read by earlier rounds are not reported once a later one fails.
            return -1;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

int64_t fileLength(FileHandle file) {
    struct stat st;
    if (::fstat(int(file), &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool setFileLength(FileHandle file, uint64_t length) {
    int rc;
    do {
        rc = ::ftruncate(int(file), off_t(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::u16string lastErrorText() {
    std::u16string out;
    try {
        for (const char* p = std::strerror(errno); *p; ++p) out.push_back(char16_t(static_cast<unsigned char>(*p)));
    } catch (const std::bad_alloc&) {
        out.clear();  // the message is for a log line; without memory it is empty
    }
    return out;
}

std::u16string lastCreateFailure() {
    const char* text = nullptr;
    const CreateFailure& f = lastCreate;
    // A folder is tested before the error code, since it gets the same text whichever of the
    // recorded errors came with it.
    if (f.invalidName) {
        text = "the name is not valid UTF-16";
    } else if (f.existing != 0 && S_ISDIR(f.existing)) {
        text = "it is a folder";
    } else if (f.error == EEXIST && S_ISLNK(f.existing)) {
        text = "a symbolic link stands at the path; it is not followed";
    } else if (f.error == EEXIST && S_ISREG(f.existing)) {
        text = "the file exists and could not be deleted";
    } else if (f.error == EEXIST) {
        text = "something that is not a regular file stands at the path";
    } else {
        switch (f.error) {
            // O_CREAT makes a missing file, so ENOENT points to a missing folder on the way to it.
            case ENOENT:
            case ENOTDIR: text = "no such folder"; break;
            case EISDIR: text = "it is a folder"; break;
            case EACCES:
            case EPERM: text = "permission denied"; break;
            case EROFS: text = "the file system is read-only"; break;
            case ENAMETOOLONG: text = "the name is too long"; break;
            case ENOSPC:
            case EDQUOT: text = "no space left on the device"; break;
            default: break;
        }
    }
    if (text) return common::asciiToUtf16(text);
    // lastErrorText reads errno, which other calls may have changed since.
    errno = f.error;
    return lastErrorText();
}

}  // namespace platform
#endif
