// The user's files are never destroyed: a new file is written under a
// temporary name beside its target, flushed to the disk and renamed into
// place only when it is finished, never over an existing file unless that
// was asked for, and never onto the file it is made from. mxmux's mux and
// repair both write through here. Names are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace newfile {

// What stands in the way of a step here, in words, or nothing: the step
// may go ahead. mxmux makes its own failure of it (its type stays out of
// this library, which the recovery library uses too).
class [[nodiscard]] Problem {
public:
    Problem() = default;
    explicit Problem(std::string text) : text_(std::move(text)) {}
    explicit operator bool() const { return !text_.empty(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Both names lead to the same file (device and file number, links followed).
bool sameFile(const std::string& a, const std::string& b);

// The sentence that refuses to write a new file at path, if any: a folder
// is in the way; without replace anything at all (a link too); with
// replace anything but a regular file or a link.
Problem refuseTarget(const std::string& path, bool replace);

// Why a file of that name cannot be created whatever is written into it
// (a name longer than the file system takes, characters the system does
// not allow in names, a name Windows keeps for a device), if it cannot:
// told before any work is done. nameProblem is the reason alone ("the name
// is too long (...)"), refuseName the sentence ("cannot create PATH: ...").
Problem nameProblem(const std::string& path);
Problem refuseName(const std::string& path);

// What a signal (SIGINT, SIGTERM, SIGHUP; Ctrl+C on Windows) does with the
// temporary file while it is being written: kept for mxmux repair and
// named (a mux, whose unfinished file repairs), or removed (a repair's own
// half copy, which is worth nothing).
enum class OnSignal { keep, remove };

// Why moveTo failed.
struct MoveFailure {
    enum class Kind {
        appeared,  // something stood at the target meanwhile; it is left as it was
        flush,     // the file did not reach the disk; the target is untouched
        rename,    // the system refused the rename
        folder,    // renamed, but the folder's entry did not reach the disk
    } kind = Kind::rename;
    std::string text;  // the system's reason
};

// A new, empty file ".NAME.XXXXXX.part" in the target's folder, unique, for
// the writer to create its output at. Removed when the object goes, unless
// it was moved into place or kept. The writer is handed a name, not a file
// (the plug-in's create opens the name itself, deleting a regular file
// there first and then creating it exclusively): made here first, the name
// is this process's, so what the writer deletes is this empty file and
// nobody else's; a folder that takes no new file is found before the
// writer is called.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // The system's reason when no file could be made. From here until it is
    // moved, kept or removed, the signals that end the process print one
    // sentence saying what is true of the file at that moment, and then end
    // it as they would have (a signal the caller set to be ignored stays
    // ignored). alsoTrue, when given, is what else is true meanwhile (the
    // parts of the same output that are in place), said after the file's words.
    Problem reserve(const std::string& target, OnSignal onSignal, const std::string& alsoTrue = "");
    // The name in UTF-8, for sentences, and as the system and the writer's
    // calls take it, converted once when it was made.
    const std::string& path() const { return path_; }
    const std::u16string& systemPath() const { return systemPath_; }

    // Flushes the file to the disk, renames it to target (over what is
    // there with replace, else only while nothing is there), and flushes
    // the folder; what failed, if anything. On failure the file stays under
    // its temporary name, except after a failed folder flush, when it is at
    // target. A signal once the file is at target says inPlace, or by
    // default "TARGET was complete and in place already".
    [[nodiscard]] std::optional<MoveFailure> moveTo(const std::string& target, bool replace,
                                                    const std::string& inPlace = "");
    void remove();
    void keep();

private:
    std::string path_;
    std::u16string systemPath_;
    bool kept_ = false;
};

// Signals with nothing to say about a file: SIGXFSZ makes a write past the
// size limit fail (EFBIG), reported as any failed write is, instead of
// ending the process; SIGPIPE leaves a success a success when whoever
// reads the standard output has gone. Call once, first thing.
void settleSignals();

}  // namespace newfile
