// The user's files are never destroyed: a new file is written under a
// temporary name beside its target, flushed to the disk and renamed into
// place only when it is finished, never over an existing file unless that
// was asked for, and never onto the file it is made from. mxmux's mux and
// repair both write through here. Names are UTF-8.
#pragma once

#include <string>

namespace newfile {

// Both names lead to the same file (device and file number, links followed).
bool sameFile(const std::string& a, const std::string& b);

// The sentence that refuses to write a new file at path, or "": a folder
// is in the way; without replace anything at all (a link too); with
// replace anything but a regular file or a link.
std::string refuseTarget(const std::string& path, bool replace);

// Why a file of that name cannot be created whatever is written into it
// (a name longer than the file system takes, characters the system does
// not allow in names, a name Windows keeps for a device), or "": told
// before any work is done. nameProblem is the reason alone ("the name is
// too long (...)"), refuseName the sentence ("cannot create PATH: ...").
std::string nameProblem(const std::string& path);
std::string refuseName(const std::string& path);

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
// it was moved into place or kept.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // false with the system's reason. From here until it is moved, kept or
    // removed, the signals that end the process print one sentence saying
    // what is true of the file at that moment, and then end it as they
    // would have (a signal the caller set to be ignored stays ignored).
    // alsoTrue, when given, is what else is true meanwhile (the parts of
    // the same output that are in place), said after the file's words.
    bool reserve(const std::string& target, OnSignal onSignal, std::string& error, const std::string& alsoTrue = "");
    const std::string& path() const { return path_; }

    // Flushes the file to the disk, renames it to target (over what is
    // there with replace, else only while nothing is there), and flushes
    // the folder. On failure the file stays under its temporary name,
    // except after a failed folder flush, when it is at target. A signal
    // once the file is at target says inPlace, or by default "TARGET was
    // complete and in place already".
    bool moveTo(const std::string& target, bool replace, MoveFailure& failure, const std::string& inPlace = "");
    void remove();
    void keep();

private:
    std::string path_;
    bool kept_ = false;
};

// Signals with nothing to say about a file: SIGXFSZ makes a write past the
// size limit fail (EFBIG), reported as any failed write is, instead of
// ending the process; SIGPIPE leaves a success a success when whoever
// reads the standard output has gone. Call once, first thing.
void settleSignals();

}  // namespace newfile
