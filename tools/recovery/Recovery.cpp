// Repair: the header parser reads the streams and the recorded positions,
// the examination walks the movi lists and rebuilds the writer's state, and
// the writer, taken up at the last whole chunk, closes the file itself.
#include "Recovery.h"

#include <memory>
#include <string>

#include "Examination.h"
#include "Files.h"
#include "HeaderParser.h"
#include "common/Utf.h"
#include "platform/Platform.h"
#include "tools/aviread/FileWindow.h"

namespace recovery {

namespace {

// The examination, with the reader open; the report is filled in.
struct Prepared {
    aviread::FileWindow reader;
    HeaderLayout layout;
    std::unique_ptr<Examination> exam;
};

bool prepare(const char16_t* path, Prepared& p, RecoveryReport& report) {
    report = RecoveryReport{};
    if (!p.reader.open(path)) {
        report.verdict = RecoveryReport::Verdict::failed;
        report.reason = "cannot open the file: " + p.reader.error();
        return false;
    }
    // A writer that goes on after the repair would leave a file of neither kind.
    if (!p.reader.lock()) {
        report.verdict = RecoveryReport::Verdict::refused;
        report.reason = "a writer still has it open (the file is locked)";
        return false;
    }
    report.fileBytes = p.reader.size();
    std::string why;
    Parse parsed = HeaderParser(p.reader).parse(p.layout, why);
    if (parsed != Parse::ok) {
        report.verdict = parsed == Parse::readFailed ? RecoveryReport::Verdict::failed : RecoveryReport::Verdict::refused;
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
        report.verdict = RecoveryReport::Verdict::whole;
        report.reason.clear();
        report.resultBytes = report.fileBytes;
    } else {
        report.verdict = RecoveryReport::Verdict::repaired;
    }
    return true;
}

}  // namespace

RecoveryReport examineFile(const char16_t* path) {
    RecoveryReport report;
    Prepared p;
    prepare(path, p, report);
    return report;
}

RecoveryReport recoverFile(const char16_t* path, const char16_t* outPath, bool replaceOut) {
    RecoveryReport report;
    auto refused = [&](const std::string& why) {
        report.verdict = RecoveryReport::Verdict::refused;
        report.reason = why;
        return report;
    };
    if (outPath && sameFile(path, outPath)) return refused("the new file is the damaged file itself");
    if (outPath && !replaceOut && taken(outPath)) return refused("the new file exists already");
    Prepared p;
    if (!prepare(path, p, report)) return report;
    auto failed = [&](const std::string& why) {
        report.verdict = RecoveryReport::Verdict::failed;
        report.reason = why;
        return report;
    };
    // Everything is read: the file is given up before it is written, which
    // systems with exclusive opens need.
    p.reader.close();
    bool whole = report.verdict == RecoveryReport::Verdict::whole;
    if (outPath) {
        // Written under a temporary name and renamed when complete: a failed
        // repair leaves no half file at the name, nor replaces what is there.
        std::u16string temp;
        std::string why;
        platform::FileHandle out = createBeside(outPath, temp, why);
        if (out == platform::invalidFile) return failed(why);
        bool ok = copyPrefix(path, out, whole ? report.fileBytes : uint64_t(p.exam->cut()), why);
        if (ok && !whole && !p.exam->complete(temp.c_str())) {
            platform::removeFile(temp.c_str());
            return report;
        }
        if (!ok || !moveInto(temp, outPath, replaceOut, why)) {
            platform::removeFile(temp.c_str());
            return failed(why);
        }
        if (!whole) {
            int64_t n = lengthOf(outPath);
            report.resultBytes = n < 0 ? 0 : uint64_t(n);
        }
        return report;
    }
    if (whole) return report;
    // Cut first: a repair that is itself cut short leaves a file of the
    // same kind, which a second run completes.
    platform::FileHandle f = platform::openExistingFile(path, true);
    if (f == platform::invalidFile) return failed("cannot open the file for writing: " + common::narrow(platform::lastErrorText()));
    bool cutOk = platform::setFileLength(f, uint64_t(p.exam->cut()));
    std::string error = cutOk ? "" : common::narrow(platform::lastErrorText());
    platform::closeFile(f);
    if (!cutOk) return failed("cannot cut the file: " + error);
    if (!p.exam->complete(path)) return report;
    int64_t n = lengthOf(path);
    report.resultBytes = n < 0 ? 0 : uint64_t(n);
    return report;
}

}  // namespace recovery

