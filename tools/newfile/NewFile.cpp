#include "NewFile.h"

#include <random>
#include <string_view>
#include <utility>

#include "System.h"
#include "common/Utf.h"
#include "platform/Platform.h"

namespace newfile {
namespace {

// The room a temporary name takes beyond the target's: "." and ".XXXXXX.part".
constexpr size_t tempNameExtra = 13;

// The name's start, cut at a character boundary, so that the temporary
// name stays within the system's limit.
std::string shortened(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

size_t lastSeparator(const std::string& path) {
    for (size_t i = path.size(); i > 0; --i)
        if (sys::isSeparator(path[i - 1])) return i - 1;
    return std::string::npos;
}

}  // namespace

namespace sys {

void SignalNotes::make(std::string first, std::string last, const std::string& path, const std::string& target,
                       const std::string& alsoTrue) {
    start = std::move(first);
    end = std::move(last);
    std::string also = alsoTrue.empty() ? "" : "; " + alsoTrue;
    kept = start + "the unfinished file is kept as " + path + " (mxmux repair " + path + " -o " + target +
           " completes it)" + also + end;
    empty = start + "nothing was written to " + target + also + end;
    done = start + target + " was complete and in place already" + end;
}

void SignalNotes::setDone(const std::string& inPlace) {
    if (!inPlace.empty()) done = start + inPlace + end;
}

Problem deviceNameProblem(const std::u16string& name) {
    // The name before its first dot, trailing spaces dropped, as Windows
    // reads it: "con.avi", "NUL .txt" and "com1.tar.gz" are devices.
    std::u16string_view base = std::u16string_view(name).substr(0, name.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; };
    // The base begins with word, letters compared without case.
    auto starts = [&](std::u16string_view word) {
        if (base.size() < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (upper(base[i]) != word[i]) return false;
        return true;
    };
    bool device = false;
    for (std::u16string_view word : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
        device = device || (base.size() == word.size() && starts(word));
    if (base.size() == 4 && (starts(u"COM") || starts(u"LPT"))) {
        // Ports 1 to 9, and 1 to 3 also as superscript digits.
        char16_t n = base[3];
        device = device || (n >= u'1' && n <= u'9') || n == u'\u00B9' || n == u'\u00B2' || n == u'\u00B3';
    }
    return device ? Problem("Windows keeps that name for a device") : Problem();
}

}  // namespace sys

Problem refuseName(const std::string& path) {
    Problem why = nameProblem(path);
    return why ? Problem("cannot create " + path + ": " + why.text()) : Problem();
}

TempFile::~TempFile() {
    if (!kept_) remove();
}

Problem TempFile::reserve(const std::string& target, OnSignal onSignal, const std::string& alsoTrue) {
    size_t slash = lastSeparator(target);
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    size_t limit = sys::nameLimit(folder);
    name = shortened(name, limit > tempNameExtra ? std::min<size_t>(limit - tempNameExtra, 200) : 1);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "." + name + ".";
        for (int i = 0; i < 6; ++i) candidate.push_back(letters[pick() % (sizeof letters - 1)]);
        candidate += ".part";
        // Made here, exclusively, links not followed; the writer deletes this
        // empty file and creates its own at the name, which nobody else took
        // meanwhile.
        std::u16string wide = common::utf8ToUtf16(candidate);
        platform::FileHandle f = platform::createFile(wide.c_str());
        if (f == platform::invalidFile) {
            std::string why = sys::createFailureText();
            if (why.empty()) continue;  // the name was taken: another one
            return Problem(why);
        }
        platform::closeFile(f);
        path_ = candidate;
        systemPath_ = std::move(wide);
        kept_ = false;
        sys::noteSignals(path_, target, onSignal, alsoTrue);
        return {};
    }
    return Problem("no free temporary name in the folder");
}

std::optional<MoveFailure> TempFile::moveTo(const std::string& target, bool replace, const std::string& inPlace) {
    // Renamed before its bytes are on the disk, a crash could leave a name
    // whose file is empty or holds garbage: a success is one the disk holds.
    platform::FileHandle f = platform::openExistingFile(systemPath_.c_str(), true);
    bool flushed = f != platform::invalidFile && platform::flushFile(f);
    std::optional<MoveFailure> failure;
    if (!flushed) failure = MoveFailure{MoveFailure::Kind::flush, sys::errorText()};
    if (f != platform::invalidFile) platform::closeFile(f);
    if (!flushed) {
        keep();
        return failure;
    }
    sys::noteMoving(inPlace);
    if ((failure = sys::rename(path_, target, replace))) {
        keep();
        return failure;
    }
    path_.clear();
    systemPath_.clear();
    Problem folder = sys::flushFolderOf(target);
    sys::dropNote();
    if (folder) return MoveFailure{MoveFailure::Kind::folder, folder.text()};
    return std::nullopt;
}

void TempFile::remove() {
    if (!path_.empty()) platform::removeFile(systemPath_.c_str());
    path_.clear();
    systemPath_.clear();
    sys::dropNote();
}

void TempFile::keep() {
    kept_ = true;
    sys::dropNote();
}

}  // namespace newfile
