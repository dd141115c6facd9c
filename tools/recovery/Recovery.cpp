// Repair: the header parser reads the streams and the recorded positions,
// the examination walks the movi lists and rebuilds the writer's state, and
// the writer, taken up at the last whole chunk, closes the file itself.
#include "Recovery.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "Examination.h"
#include "HeaderParser.h"
#include "avi/FileLayout.h"
#include "common/LittleEndian.h"
#include "common/Utf.h"
#include "platform/Platform.h"
#include "tools/aviread/FileWindow.h"
#include "tools/newfile/NewFile.h"

namespace recovery {

namespace {

using common::narrow;

// Bounds the memory a copy takes whatever the file's length: a prefix of 10 MiB goes over in
// blocks of 4, 4 and 2 MiB.
constexpr size_t copyBlockBytes = size_t(4) << 20;

// The first bytes of one file into the new file out, which is closed after.
bool copyPrefix(const char16_t* from, platform::FileHandle out, uint64_t bytes, std::string& why) {
    // This function owns out from the call on and closes it on every path, also when the input
    // does not open, so the caller must not close it again.
    platform::FileHandle in = platform::openExistingFile(from, false);
    if (in == platform::invalidFile) {
        why = "cannot open the file: " + narrow(platform::lastErrorText());
        platform::closeFile(out);
        return false;
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[copyBlockBytes]);
    bool ok = true;
    for (uint64_t at = 0; ok && at < bytes;) {
        // The minimum is taken in 64 bits and only then narrowed, so a remainder too large for
        // size_t still gives a full block.
        size_t n = size_t(std::min<uint64_t>(copyBlockBytes, bytes - at));
        int64_t got = platform::readAt(in, at, block.get(), n);
        // A short read is a failure too, since the caller has promised that many bytes. A negative
        // count is a read error; otherwise at + got is where the file now ends.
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
    // Closing can be the first call to report a write that did not reach the file, so its result
    // counts. An earlier error keeps its own text.
    if (!platform::closeFile(out) && ok) {
        why = "writing the new file failed: " + narrow(platform::lastErrorText());
        ok = false;
    }
    return ok;
}

// The file's length, or -1.
int64_t lengthOf(const char16_t* path) {
    // Measured through a handle of its own, so it is called once the file has been completed and
    // stands under its final name.
    platform::FileHandle f = platform::openExistingFile(path, false);
    if (f == platform::invalidFile) return -1;
    int64_t n = platform::fileLength(f);
    platform::closeFile(f);
    return n;
}

// Only rename leaves the switch and reaches the last return. With folder the new file already
// stands at its name, though the repair is still reported as failed.
std::string moveFailureText(const newfile::MoveFailure& f) {
    using Kind = newfile::MoveFailure::Kind;
    switch (f.kind) {
        case Kind::appeared: return "the new file appeared while the repair ran; it was left as it was";
        case Kind::flush: return "writing the new file failed: flushing it to the disk failed: " + f.text;
        case Kind::folder: return "the new file is in place, but flushing its folder to the disk failed: " + f.text;
        case Kind::rename: break;
    }
    return "cannot rename the new file into place: " + f.text;
}

// A whole file's one change: nBlockAlign raised to its largest audio chunk.
bool mendBlockAlign(const char16_t* path, int64_t pos, uint16_t value, std::string& why) {
    // Overwrites two bytes in place, so the file's length and every recorded position stay as they
    // are.
    platform::FileHandle f = platform::openExistingFile(path, true);
    if (f == platform::invalidFile) {
        why = "cannot open the file for writing: " + narrow(platform::lastErrorText());
        return false;
    }
    uint8_t bytes[2];
    common::storeLE16(bytes, value);
    bool ok = platform::writeAt(f, uint64_t(pos), bytes, sizeof bytes);
    if (!ok) why = "writing the file failed: " + narrow(platform::lastErrorText());
    if (!platform::closeFile(f) && ok) {
        why = "writing the file failed: " + narrow(platform::lastErrorText());
        ok = false;
    }
    return ok;
}

// The examination, with the reader open; the report is filled in.
struct Prepared {
    aviread::FileWindow reader;
    HeaderLayout layout;
    // Declared after the reader and the layout it is constructed from, so it is destroyed before
    // them.
    std::unique_ptr<Examination> exam;
};

// True means the verdict is whole or repaired and p.exam is set. False means the report is already
// the final answer and p.exam may be null, so callers must not touch it.
bool prepare(const char16_t* path, Prepared& p, RecoveryReport& report) {
    // Clears whatever the caller's report held, so refusal starts as other and the counts start at
    // zero.
    report = RecoveryReport{};
    if (!p.reader.open(path)) {
        report.verdict = RecoveryReport::Verdict::failed;
        report.reason = "cannot open the file: " + p.reader.error();
        return false;
    }
    // A writer that goes on after the repair would leave a file of neither kind.
    if (!p.reader.lock()) {
        report.verdict = RecoveryReport::Verdict::refused;
        report.refusal = RecoveryReport::Refusal::locked;
        report.reason = "a writer still has it open (the file is locked)";
        return false;
    }
    report.fileBytes = p.reader.size();
    std::string why;
    Parse parsed = HeaderParser(p.reader).parse(p.layout, why);
    if (parsed != Parse::ok) {
        // Only a failed read counts as failed; the other outcomes say something about the file
        // itself and are refusals. An unsound header matches none of the lines below and so keeps
        // the refusal other.
        report.verdict = parsed == Parse::readFailed ? RecoveryReport::Verdict::failed : RecoveryReport::Verdict::refused;
        if (parsed == Parse::anotherAvi) report.refusal = RecoveryReport::Refusal::anotherWriter;
        if (parsed == Parse::notOurs) report.refusal = RecoveryReport::Refusal::notOurs;
        if (parsed == Parse::cutShort) report.refusal = RecoveryReport::Refusal::headerCutShort;
        report.reason = why;
        return false;
    }
    report.hasVideo = p.layout.video.present;
    report.hasAudio = p.layout.audio.present;
    report.videoHandler = p.layout.video.handler;
    report.audioFormatTag = p.layout.audio.formatTag;
    p.exam = std::make_unique<Examination>(p.reader, p.layout, report);
    if (!p.exam->run()) return false;
    if (p.exam->whole()) {
        // A whole file's result is its own size. That holds after a raised nBlockAlign as well,
        // since that patch changes no length.
        report.verdict = RecoveryReport::Verdict::whole;
        report.reason.clear();
        report.resultBytes = report.fileBytes;
    } else {
        // Set before anything has been written: examineFile returns it as a forecast, and in
        // recoverFile it stands unless a later step fails.
        report.verdict = RecoveryReport::Verdict::repaired;
    }
    return true;
}

}  // namespace

// The result of prepare can be ignored here, because the report carries the verdict in either
// case.
RecoveryReport examineFile(const char16_t* path) {
    RecoveryReport report;
    Prepared p;
    prepare(path, p, report);
    return report;
}

// Takes no lock and runs no examination; of the parse results cutShort alone gives false.
bool headerAreaWhole(const char16_t* path) {
    aviread::FileWindow reader;
    if (!reader.open(path)) return true;
    HeaderLayout layout;
    std::string why;
    return HeaderParser(reader).parse(layout, why) != Parse::cutShort;
}

// The order matters: the target is checked before the input is opened, the examination ends before
// the reader is closed, and writing begins only after that.
RecoveryReport recoverFile(const char16_t* path, const char16_t* outPath, bool replaceOut) {
    RecoveryReport report;
    auto refused = [&](RecoveryReport::Refusal refusal, const std::string& why) {
        report.verdict = RecoveryReport::Verdict::refused;
        report.refusal = refusal;
        report.reason = why;
        return report;
    };
    const std::string path8 = common::utf16ToUtf8(path), out8 = outPath ? common::utf16ToUtf8(outPath) : "";
    // Asked before the existence check and whatever replaceOut says: with replacing allowed, the
    // finished file would otherwise be renamed over the input.
    if (outPath && newfile::sameFile(path8, out8)) return refused(RecoveryReport::Refusal::targetIsInput, "the new file is the damaged file itself");
    // An early answer that spares the examination. A file that appears at the name later is met by
    // moveTo, which is given replaceOut too.
    if (outPath && !replaceOut && newfile::refuseTarget(out8, false))
        return refused(RecoveryReport::Refusal::targetExists, "the new file exists already");
    Prepared p;
    if (!prepare(path, p, report)) return report;
    // Changes only the verdict and the reason, so the figures the examination gathered stay in the
    // report.
    auto failed = [&](const std::string& why) {
        report.verdict = RecoveryReport::Verdict::failed;
        report.reason = why;
        return report;
    };
    // Everything is read: the file is given up before it is written, which
    // systems with exclusive opens need.
    p.reader.close();
    bool whole = report.verdict == RecoveryReport::Verdict::whole;
    // blockAlignTo is 0 when nothing has to be raised. Only a whole file is patched here, as a cut
    // one goes through complete instead.
    const bool mend = whole && report.blockAlignTo != 0;
    // Means something only when mend is set; without an audio stream formatPos is still 0 and the
    // result goes unused.
    const int64_t blockAlignPos = avi::audioBlockAlignPos(p.layout.audio.formatPos);
    if (outPath) {
        // Written under a temporary name and renamed when complete: a failed
        // repair leaves no half file at the name, nor replaces what is there.
        // A signal meanwhile removes the half copy, which is worth nothing.
        newfile::TempFile temp;
        if (newfile::Problem refusal = temp.reserve(out8, newfile::OnSignal::remove))
            return failed("cannot create the new file: " + refusal.text());
        const std::u16string temp16 = temp.systemPath();
        std::string why;
        platform::FileHandle out = platform::openExistingFile(temp16.c_str(), true);
        if (out == platform::invalidFile)
            return failed("cannot create the new file: " + narrow(platform::lastErrorText()));
        // A whole file is copied to its end, a damaged one only up to the cut: of 1000 bytes with
        // the cut at 900, the first 900 are copied. The copy closes out before the steps below
        // open the file by name.
        bool ok = copyPrefix(path, out, whole ? report.fileBytes : uint64_t(p.exam->cut()), why);
        if (ok && !whole && !p.exam->complete(temp16.c_str())) return report;
        // The patch goes into the copy, and the input keeps its old value.
        if (ok && mend) ok = mendBlockAlign(temp16.c_str(), blockAlignPos, report.blockAlignTo, why);
        if (!ok) return failed(why);
        if (std::optional<newfile::MoveFailure> move = temp.moveTo(out8, replaceOut)) {
            temp.remove();
            return failed(moveFailureText(*move));
        }
        // Measured after the rename, under the final name. A length that cannot be read is
        // reported as 0 and does not turn the repair into a failure.
        if (!whole) {
            int64_t n = lengthOf(outPath);
            report.resultBytes = n < 0 ? 0 : uint64_t(n);
        }
        return report;
    }
    if (whole) {
        // In place, a whole file is opened for writing only when its nBlockAlign has to be raised.
        std::string why;
        if (mend && !mendBlockAlign(path, blockAlignPos, report.blockAlignTo, why)) return failed(why);
        return report;
    }
    // Cut first: a repair that is itself cut short leaves a file of the
    // same kind, which a second run completes.
    platform::FileHandle f = platform::openExistingFile(path, true);
    if (f == platform::invalidFile) return failed("cannot open the file for writing: " + common::narrow(platform::lastErrorText()));
    bool cutOk = platform::setFileLength(f, uint64_t(p.exam->cut()));
    // The system's error text is fetched before the handle is closed, since closing could replace
    // it.
    std::string error = cutOk ? "" : common::narrow(platform::lastErrorText());
    // Closed before complete takes up the same file by its path.
    platform::closeFile(f);
    if (!cutOk) return failed("cannot cut the file: " + error);
    if (!p.exam->complete(path)) return report;
    int64_t n = lengthOf(path);
    report.resultBytes = n < 0 ? 0 : uint64_t(n);
    return report;
}

}  // namespace recovery

