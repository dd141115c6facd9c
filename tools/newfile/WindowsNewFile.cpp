/*
 * Carries a new file on Windows from the checks on its name and target to the rename that puts it
 * in place, and prints one sentence if the console interrupts it meanwhile. Paths arrive in UTF-8
 * and go through systemName before a system call takes them. noteSignals prepares the path and the
 * sentences and then installs the handler, noteMoving switches which sentence a vanished file
 * gets, and dropNote takes the handler out again. The handler shares its state with these three
 * through the file's globals.
 */
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

#include "NewFile.h"
#include "System.h"
#include "common/Utf.h"
#include "platform/Platform.h"

namespace newfile {
namespace {

std::wstring systemName(const std::string& utf8) { return platform::longName(common::utf8ToUtf16(utf8).c_str()); }

// What the console handler needs, made before it is installed.
std::wstring signalPath;
sys::SignalNotes notes;
OnSignal signalMode = OnSignal::keep;
// Atomic because Windows runs a console handler on a thread of its own, beside the one that writes
// the file.
std::atomic<bool> moving{false}, spoken{false}, installed{false};

BOOL WINAPI tellAndEnd(DWORD event) {
    // Other events, such as logoff and shutdown, pass on before spoken is set, so they do not use
    // up the one sentence.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // One sentence; the default handler then ends the process.
    if (spoken.exchange(true)) return FALSE;
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool there = GetFileAttributesExW(signalPath.c_str(), GetFileExInfoStandard, &data) != 0;
    const std::string* note = &notes.kept;
    // A missing file is ambiguous: before the rename the writer may have deleted the empty file
    // and not yet created its own, afterwards it is at the target. Only moving tells the two
    // apart.
    if (!there) {
        note = moving ? &notes.done : &notes.empty;
    } else if (signalMode == OnSignal::remove || (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0)) {
        DeleteFileW(signalPath.c_str());
        note = &notes.empty;
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), note->data(), DWORD(note->size()), &written, nullptr);
    return FALSE;
}

}  // namespace

namespace sys {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

size_t nameLimit(const std::string&) { return 255; }

std::string createFailureText() {
    // Read first, since a later system call could overwrite the thread's last error.
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return "";
    return common::narrow(platform::lastCreateFailure());
}

std::string errorText() { return common::narrow(platform::lastErrorText()); }

std::optional<MoveFailure> rename(const std::string& from, const std::string& to, bool replace) {
    // Without REPLACE_EXISTING the move fails when anything is at the name;
    // WRITE_THROUGH returns once the new entry is on the disk.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    // MOVEFILE_COPY_ALLOWED is not among the flags, so a move to another volume fails instead of
    // turning into a copy.
    if (MoveFileExW(systemName(from).c_str(), systemName(to).c_str(), flags)) return std::nullopt;
    DWORD error = GetLastError();
    return MoveFailure{error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveFailure::Kind::appeared
                                                                                     : MoveFailure::Kind::rename,
                       errorText()};
}

// The move was written through: the folder's entry is on the disk already.
Problem flushFolderOf(const std::string&) { return {}; }

void noteSignals(const std::string& path, const std::string& target, OnSignal onSignal, const std::string& alsoTrue) {
    signalPath = systemName(path);
    notes.make("mxmux: interrupted; ", "\r\n", path, target, alsoTrue);
    signalMode = onSignal;
    moving = false;
    // Windows would list a handler added twice and call it twice; the exchange keeps it to one
    // registration, which dropNote's single removal undoes.
    if (!installed.exchange(true)) SetConsoleCtrlHandler(tellAndEnd, TRUE);
}

void noteMoving(const std::string& inPlace) {
    // The words come before the flag: the handler reads done only once it sees moving set.
    notes.setDone(inPlace);
    moving = true;
}

void dropNote() {
    if (installed.exchange(false)) SetConsoleCtrlHandler(tellAndEnd, FALSE);
}

}  // namespace sys

namespace {

// The file's identity: its volume and its number there.
bool identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 asks for metadata only, so a file that may not be read can still be identified.
    // Backup semantics let a folder be opened too, and without the reparse point flag links are
    // followed.
    HANDLE h = CreateFileW(systemName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    // A file index is unique only within its volume, so both must match. If either name cannot be
    // opened the answer is false, and the unfilled structure is not read.
    return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

Problem refuseTarget(const std::string& path, bool replace) {
    DWORD attributes = GetFileAttributesW(systemName(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    // Tested before replace, so asking to replace does not get past a folder.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Problem("cannot create " + path + ": it is a directory");
    if (!replace) return Problem(path + " exists already; give -y to replace it");
    return {};
}

Problem nameProblem(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    // Only the last component is checked: C:\a\b.avi leaves b.avi, so the drive's colon does not
    // reach the character test below.
    std::u16string name = common::utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
    // Counted after conversion, in UTF-16 units: 200 letters é are 400 bytes of UTF-8 but 200
    // units, and pass.
    if (name.size() > sys::nameLimit(""))
        return Problem("the name is too long (" + std::to_string(name.size()) +
                       " UTF-16 units; Windows takes names of up to 255)");
    for (char16_t c : name) {
        if (c < 0x20 || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos) {
            std::string what = "control characters";
            // The cast loses nothing, as each character in the forbidden set is ASCII.
            if (c >= 0x20) what.assign({'\'', char(c), '\''});
            return Problem("Windows does not allow " + what + " in names");
        }
    }
    // A path ending in a separator gives an empty name, on which back() would be undefined.
    if (!name.empty() && (name.back() == u' ' || name.back() == u'.'))
        return Problem("Windows does not allow a name to end in a space or a dot");
    return sys::deviceNameProblem(name);
}

// Windows has neither SIGPIPE nor SIGXFSZ: a write fails with its error.
void settleSignals() {}

}  // namespace newfile
#endif
