// The few system calls the writer needs, behind one interface: files by
// UTF-16 path, positioned writes, and the ANSI widening of short texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using FileHandle = intptr_t;
constexpr FileHandle invalidFile = -1;

// Deletes the file when it is a regular file; a link, a folder or anything
// else at the path is left alone. The result tells whether it was deleted.
bool removeFile(const char16_t* path);

// Creates a new file for reading and writing; fails when anything exists at
// the path (links are not followed), so a link planted there between a
// delete and this call cannot redirect the output. The file is locked for
// as long as it is open (see tryLockFile). invalidFile on failure,
// including a path that is not valid UTF-16.
FileHandle createFile(const char16_t* path);

// Takes the lock a writer holds on the file it creates, or reports that
// someone else holds it: false means another writer has the file open.
// Held until the handle is closed.
bool tryLockFile(FileHandle file);

// Writes all bytes at the offset; false on failure (see lastErrorText).
bool writeAt(FileHandle file, uint64_t offset, const void* data, size_t size);

// Writes a then b, contiguously, at the offset, in as few calls as the system allows.
bool writeAt2(FileHandle file, uint64_t offset, const void* a, size_t aSize, const void* b, size_t bSize);

bool closeFile(FileHandle file);

// Makes the system write the file's data and size to the disk before it
// returns (fsync, FlushFileBuffers); false when the disk did not take them.
bool flushFile(FileHandle file);

// Opens a file that exists, keeping its bytes: for reading only, or for
// reading and writing. invalidFile on failure.
FileHandle openExistingFile(const char16_t* path, bool writable);

// Reads up to size bytes at the offset: the count read, short only at the
// end of the file; -1 on failure.
int64_t readAt(FileHandle file, uint64_t offset, void* data, size_t size);

// The file's length in bytes; -1 on failure.
int64_t fileLength(FileHandle file);

// Cuts the file to (or extends it with zeros to) length bytes.
bool setFileLength(FileHandle file, uint64_t length);

// The system's text for the last failed call of this thread.
std::u16string lastErrorText();

// Why the last failed createFile of this thread failed, in words that are the
// same on every system for the common causes (no such folder, a folder in
// the way, permission, a name too long or not valid UTF-16, no space); the
// system's text for anything else.
std::u16string lastCreateFailure();

#ifdef _WIN32
// The name as Windows' wide calls take it: one longer than MAX_PATH allows
// made absolute, in the \\?\ form (\\?\UNC\ for a share), which takes
// names up to 32767 units; every call here names files through it.
std::wstring longName(const char16_t* path);
#endif

// Widens 8-bit text of the ANSI code page (Windows-1252) to UTF-16; writes
// at most outCount units and returns how many were written.
size_t widenAnsi(const char* text, size_t length, char16_t* out, size_t outCount);

}  // namespace platform
