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

#include <new>
#include <string>

#include "Platform.h"
#include "common/Utf.h"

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

// A name as the wide calls take it (see longName); the name itself when
// the long form cannot be made.
struct SystemName {
    explicit SystemName(const char16_t* path) {
        try {
            name = longName(path);
        } catch (const std::bad_alloc&) {
            name.clear();
        }
        text = name.empty() ? wide(path) : name.c_str();
    }
    std::wstring name;
    const wchar_t* text;
};

HANDLE toHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// WriteFile takes a 32-bit count; larger writes go in pieces.
constexpr size_t maxPiece = size_t(1) << 30;

// The writer's lock: one byte far past any file's end, so it never stands
// in the way of reading or writing the data itself.
bool lockWriterByte(HANDLE h) {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// The last createFile failure of this thread, and what stood at the path.
struct CreateFailure {
    DWORD error = 0;
    bool invalidName = false;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
};
thread_local CreateFailure lastCreate;

FileHandle failCreate(DWORD error, bool invalidName, const char16_t* path) {
    lastCreate = {error, invalidName, path && !invalidName ? GetFileAttributesW(SystemName(path).text) : INVALID_FILE_ATTRIBUTES};
    SetLastError(error);
    return invalidFile;
}

}  // namespace

std::wstring longName(const char16_t* path) {
    const wchar_t* p = wide(path);
    size_t n = wcslen(p);
    // Below the limit folders have (MAX_PATH less a short name), or already
    // in the long form: as it is.
    if (n < MAX_PATH - 12 || wcsncmp(p, L"\\\\?\\", 4) == 0) return std::wstring(p, n);
    DWORD need = GetFullPathNameW(p, 0, nullptr, nullptr);
    if (need == 0) return std::wstring(p, n);
    std::wstring full(need, L'\0');
    DWORD got = GetFullPathNameW(p, need, full.data(), nullptr);
    if (got == 0 || got >= need) return std::wstring(p, n);
    full.resize(got);
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool removeFile(const char16_t* path) {
    if (!path || !validUtf16(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    DWORD attributes = GetFileAttributesW(SystemName(path).text);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    return DeleteFileW(SystemName(path).text) != 0;
}

FileHandle createFile(const char16_t* path) {
    if (!path || !validUtf16(path)) return failCreate(ERROR_INVALID_NAME, true, nullptr);
    // CREATE_NEW: never through a link or over anything that stands there.
    HANDLE h = CreateFileW(SystemName(path).text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    static_assert(invalidFile == -1, "INVALID_HANDLE_VALUE is -1");
    if (h == INVALID_HANDLE_VALUE) return failCreate(GetLastError(), false, path);
    lockWriterByte(h);
    return reinterpret_cast<FileHandle>(h);
}

bool tryLockFile(FileHandle file) {
    if (lockWriterByte(toHandle(file))) return true;
    return GetLastError() != ERROR_LOCK_VIOLATION;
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

bool flushFile(FileHandle file) { return FlushFileBuffers(toHandle(file)) != 0; }

FileHandle openExistingFile(const char16_t* path, bool writable) {
    if (!path || !validUtf16(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return invalidFile;
    }
    // A reader lets others write, as a reader on POSIX does.
    DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (writable ? 0 : FILE_SHARE_WRITE);
    HANDLE h = CreateFileW(SystemName(path).text, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

std::u16string lastCreateFailure() {
    const CreateFailure& f = lastCreate;
    const char* text = nullptr;
    bool exists = f.attributes != INVALID_FILE_ATTRIBUTES;
    if (f.invalidName) {
        text = "the name is not valid UTF-16";
    } else if (exists && (f.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        text = "it is a folder";
    } else if ((f.error == ERROR_FILE_EXISTS || f.error == ERROR_ALREADY_EXISTS) && exists &&
               (f.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        text = "a symbolic link stands at the path; it is not followed";
    } else if (f.error == ERROR_FILE_EXISTS || f.error == ERROR_ALREADY_EXISTS) {
        text = "the file exists and could not be deleted";
    } else {
        switch (f.error) {
            case ERROR_PATH_NOT_FOUND:
            case ERROR_FILE_NOT_FOUND:
            case ERROR_DIRECTORY: text = "no such folder"; break;
            case ERROR_ACCESS_DENIED: text = "permission denied"; break;
            case ERROR_WRITE_PROTECT: text = "the file system is read-only"; break;
            case ERROR_FILENAME_EXCED_RANGE: text = "the name is too long"; break;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL: text = "no space left on the device"; break;
            default: break;
        }
    }
    if (text) return common::asciiToUtf16(text);
    SetLastError(f.error);
    return lastErrorText();
}

}  // namespace platform
#endif
