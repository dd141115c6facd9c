/*
 * Puts a finished page at its final name in one step: the bytes go to a reserved temporary file,
 * which is closed and then moved to out. refuseReport is the early check, before the page is made;
 * writeReport passes replace on again because a file may have appeared at out since.
 */
#include "ReportFile.h"

#include "Target.h"
#include "common/Utf.h"
#include "platform/Platform.h"

namespace mxmux {

Error refuseReport(const std::string& out, const std::string& input, bool replace) {
    return refuseTarget(out, input, replace, " is the file inspected itself; name another file for the page");
}

Error writeReport(const std::string& out, const std::string& page, bool replace) {
    // A half page is worth nothing: a signal removes it.
    newfile::TempFile temp;
    if (newfile::Problem p = temp.reserve(out, newfile::OnSignal::remove)) return Error("cannot create " + out + ": " + p.text());
    platform::FileHandle f = platform::openExistingFile(temp.systemPath().c_str(), true);
    if (f == platform::invalidFile)
        return Error("cannot create " + out + ": " + common::narrow(platform::lastErrorText()));
    bool written = platform::writeAt(f, 0, page.data(), page.size());
    std::string why = written ? "" : common::narrow(platform::lastErrorText());
    // The file is closed whether or not the write succeeded, but a close error counts only after a
    // good write, so the first reason is kept.
    if (!platform::closeFile(f) && written) {
        written = false;
        why = common::narrow(platform::lastErrorText());
    }
    if (!written) return Error("writing " + out + " failed: " + why);
    if (std::optional<newfile::MoveFailure> move = temp.moveTo(out, replace)) {
        using Kind = newfile::MoveFailure::Kind;
        switch (move->kind) {
            case Kind::appeared: return Error(out + " appeared while mxmux was writing the page; it was left as it was");
            case Kind::flush: return Error("cannot finish " + out + ": flushing it to the disk failed: " + move->text);
            // Unlike the other kinds, this failure leaves the page at out; it is still returned as
            // an error.
            case Kind::folder: return Error(out + " is in place, but flushing its folder to the disk failed: " + move->text);
            case Kind::rename: return Error("cannot rename the page into place at " + out + ": " + move->text);
        }
    }
    return {};
}

}  // namespace mxmux
