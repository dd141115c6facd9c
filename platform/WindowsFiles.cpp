// The platform layer on Windows: files by UTF-16 path through the wide
// CreateFileW family, positioned writes with 64-bit offsets.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "Platform.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide paths are UTF-16");

namespace platform {
namespace {

// Windows would accept unpaired surrogates in a name; the layer's contract
// (the same on every system) refuses them.
bool validUtf16(const char16_t* path) {
    for (const char16_t* p = path; *p; ++p) {
        if (*p >= 0xD800 && *p <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
            ++p;
        } else if (*p >= 0xDC00 && *p <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

const wchar_t* wide(const char16_t* path) { return reinterpret_cast<const wchar_t*>(path); }

HANDLE toHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// WriteFile takes a 32-bit count; larger writes go in pieces.
constexpr size_t maxPiece = size_t(1) << 30;

}  // namespace

bool removeFile(const char16_t* path) {
    if (!path || !validUtf16(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return DeleteFileW(wide(path)) != 0;
}

FileHandle createFile(const char16_t* path) {
    if (!path || !validUtf16(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return invalidFile;
    }
    HANDLE h = CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    static_assert(invalidFile == -1, "INVALID_HANDLE_VALUE is -1");
    return h == INVALID_HANDLE_VALUE ? invalidFile : reinterpret_cast<FileHandle>(h);
}

bool writeAt(FileHandle file, uint64_t offset, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // On a synchronous handle the OVERLAPPED offsets position the write.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD piece = static_cast<DWORD>(size < maxPiece ? size : maxPiece);
        DWORD written = 0;
        if (!WriteFile(toHandle(file), bytes, piece, &written, &at)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += written;
        size -= written;
        offset += written;
    }
    return true;
}

// WriteFileGather wants unbuffered, page-aligned I/O; two positioned writes
// are the fewest calls for arbitrary buffers.
bool writeAt2(FileHandle file, uint64_t offset, const void* a, size_t aSize, const void* b, size_t bSize) {
    return writeAt(file, offset, a, aSize) && writeAt(file, offset + aSize, b, bSize);
}

bool closeFile(FileHandle file) { return CloseHandle(toHandle(file)) != 0; }

FileHandle openExistingFile(const char16_t* path, bool writable) {
    if (!path || !validUtf16(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return invalidFile;
    }
    // A reader lets others write, as a reader on POSIX does.
    DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (writable ? 0 : FILE_SHARE_WRITE);
    HANDLE h = CreateFileW(wide(path), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? invalidFile : reinterpret_cast<FileHandle>(h);
}

int64_t readAt(FileHandle file, uint64_t offset, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD piece = static_cast<DWORD>(size - done < maxPiece ? size - done : maxPiece);
        DWORD got = 0;
        if (!ReadFile(toHandle(file), bytes + done, piece, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return int64_t(done);
}

int64_t fileLength(FileHandle file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(toHandle(file), &size)) return -1;
    return int64_t(size.QuadPart);
}

bool setFileLength(FileHandle file, uint64_t length) {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return SetFileInformationByHandle(toHandle(file), FileEndOfFileInfo, &info, sizeof info) != 0;
}

std::u16string lastErrorText() {
    DWORD code = GetLastError();
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             DWORD(sizeof text / sizeof text[0]), nullptr);
    // System texts end in ".\r\n"; a log line ends where its text does.
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
    if (n == 0) {
        std::string number = "error " + std::to_string(code);
        return std::u16string(number.begin(), number.end());
    }
    return std::u16string(reinterpret_cast<const char16_t*>(text), n);
}

}  // namespace platform
#endif
