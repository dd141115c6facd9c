/*
 * Builds a new file beside its target and then gives it the target's name. createBeside returns an
 * open handle and the name it chose, copyPrefix fills such a handle and closes it, and moveInto
 * takes the file by name to its final place. No state is kept between calls; the steps that
 * create, copy or move put the cause of a failure in why.
 */
#include "Files.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "common/Utf.h"

namespace recovery {

namespace fs = std::filesystem;
using common::narrow;

constexpr size_t copyBlockBytes = size_t(4) << 20;

namespace {

// A name std::filesystem cannot convert names no file here.
bool toPath(const char16_t* name, fs::path& out) {
    try {
        out = fs::path(std::u16string(name));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool sameFile(const char16_t* a, const char16_t* b) {
    fs::path pa, pb;
    std::error_code ec;
    // equivalent returns false with ec set when a file is missing, so a name with no file behind
    // it is never the same as another.
    return toPath(a, pa) && toPath(b, pb) && fs::equivalent(pa, pb, ec);
}

bool taken(const char16_t* name) {
    fs::path p;
    std::error_code ec;
    if (!toPath(name, p)) return false;
    fs::file_status st = fs::symlink_status(p, ec);
    // A lookup that fails gives none and counts as free, like not_found. A dangling link has a
    // type of its own and counts as taken.
    return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

platform::FileHandle createBeside(const char16_t* target, std::u16string& name, std::string& why) {
    std::u16string t(target);
#ifdef _WIN32
    size_t slash = t.find_last_of(u"/\\");
#else
    size_t slash = t.rfind(u'/');
#endif
    // The folder keeps its slash: "a/b.avi" splits into "a/" and "b.avi", a bare name into "" and
    // itself.
    std::u16string folder = slash == std::u16string::npos ? u"" : t.substr(0, slash + 1);
    std::u16string base = slash == std::u16string::npos ? t : t.substr(slash + 1);
    // The name stays within the system's limit, and valid UTF-16.
    if (base.size() > 120) base.resize(base[119] >= 0xD800 && base[119] <= 0xDBFF ? 119 : 120);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // With base at most 120 units, the last component has at most 1 + 120 + 1 + 6 + 5 = 133.
        name = folder + u"." + base + u".";
        // sizeof counts the closing zero too, so 37 - 1 leaves the 36 characters to pick from.
        for (int i = 0; i < 6; ++i) name.push_back(char16_t(letters[pick() % (sizeof letters - 1)]));
        name += u".part";
        if (taken(name.c_str())) continue;
        platform::FileHandle f = platform::createFile(name.c_str());
        if (f != platform::invalidFile) return f;
        // A name that is taken now was claimed between the check and the create, so another is
        // tried. If nothing is there, a different name would not help and the search ends.
        if (!taken(name.c_str())) {
            why = "cannot create the new file: " + narrow(platform::lastCreateFailure());
            return platform::invalidFile;
        }
    }
    why = "cannot create the new file: no free temporary name beside it";
    return platform::invalidFile;
}

bool copyPrefix(const char16_t* from, platform::FileHandle out, uint64_t bytes, std::string& why) {
    platform::FileHandle in = platform::openExistingFile(from, false);
    if (in == platform::invalidFile) {
        why = "cannot open the file: " + narrow(platform::lastErrorText());
        platform::closeFile(out);
        return false;
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[copyBlockBytes]);
    bool ok = true;
    for (uint64_t at = 0; ok && at < bytes;) {
        size_t n = size_t(std::min<uint64_t>(copyBlockBytes, bytes - at));
        int64_t got = platform::readAt(in, at, block.get(), n);
        // A short read fails as well: the file holds less than the prefix asked for.
        if (got != int64_t(n)) {
            why = got < 0 ? "reading the file failed: " + narrow(platform::lastErrorText())
                          : "the file ended at byte " + std::to_string(at + uint64_t(got)) + " while it was copied";
            ok = false;
        } else if (!platform::writeAt(out, at, block.get(), n)) {
            why = "writing the new file failed: " + narrow(platform::lastErrorText());
            ok = false;
        }
        at += n;
    }
    platform::closeFile(in);
    // The close stands first in the test so that out is closed after a failure too. Its own error
    // counts only when why holds no earlier one.
    if (!platform::closeFile(out) && ok) {
        why = "writing the new file failed: " + narrow(platform::lastErrorText());
        ok = false;
    }
    return ok;
}

bool moveInto(const std::u16string& from, const char16_t* to, bool replace, std::string& why) {
    fs::path a, b;
    if (!toPath(from.c_str(), a) || !toPath(to, b)) {
        why = "the name of the new file is not valid UTF-16";
        return false;
    }
    std::error_code ec;
    if (replace) {
        fs::rename(a, b, ec);
    } else {
        // Making a link fails when the name exists, where a rename could overwrite what is there.
        fs::create_hard_link(a, b, ec);
        if (!ec) {
            // The target is in place by now, so a temporary name that cannot be removed does not
            // fail the move.
            fs::remove(a, ec);
            return true;
        }
        if (ec != std::errc::file_exists && !taken(to)) {
            // A file system without hard links: rename, as nothing is there.
            ec.clear();
            fs::rename(a, b, ec);
        }
    }
    if (!ec) return true;
    why = ec == std::errc::file_exists ? "the new file appeared while the repair ran; it was left as it was"
                                       : "cannot rename the new file into place: " + ec.message();
    return false;
}

int64_t lengthOf(const char16_t* path) {
    platform::FileHandle f = platform::openExistingFile(path, false);
    if (f == platform::invalidFile) return -1;
    int64_t n = platform::fileLength(f);
    platform::closeFile(f);
    return n;
}


}  // namespace recovery
