// The user's files are never destroyed: an output that is the input, or
// that exists, is refused (unless replacing was asked for), and a new file
// is written under a temporary name beside its target and renamed into
// place only when it is finished.
#pragma once

#include <string>

namespace mxmux {

// Both names lead to the same file (device and inode, links followed).
bool sameFile(const std::string& a, const std::string& b);

// The sentence that refuses to write a new file at path, or "": a folder
// is in the way; without replace anything at all (a link too); with
// replace anything but a regular file or a link.
std::string refuseTarget(const std::string& path, bool replace);

// A new, empty file ".NAME.XXXXXX.part" in the target's folder, unique,
// for the writer to create its output at. Removed when the object goes,
// unless it was moved into place or kept.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // false with the system's reason. From here until it is moved, kept or
    // removed, SIGINT, SIGTERM and SIGHUP print where it is and end the
    // process, leaving it for mxmux repair.
    bool reserve(const std::string& target, std::string& error);
    const std::string& path() const { return path_; }

    // Renames it to target: over what is there with replace, else only
    // while nothing is there (a file that appeared meanwhile stays). false
    // with a sentence; the file then stays under its temporary name.
    bool moveTo(const std::string& target, bool replace, std::string& error);
    void remove();
    void keep();

private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace mxmux
