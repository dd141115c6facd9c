/*
 * Runs the repair command: reads its arguments, has recovery::recoverFile do the work on the file,
 * and words the RecoveryReport that comes back. Arguments, target and names are checked first, so
 * a mistake there ends the command before recoverFile is called. The report's verdict then decides
 * the outcome: repaired and whole files are described on standard output and give no error, while
 * refused and failed ones become the returned Error. verdictError builds that sentence for both
 * the plain and the JSON output, so the two agree.
 */
#include "Repair.h"

#include <cstdio>
#include <string>

#include "Log.h"
#include "Target.h"
#include "common/FourccText.h"
#include "common/Utf.h"
#include "tools/recovery/Recovery.h"

#ifdef MXMUX_JSON
#include "tools/report/Json.h"
#endif

namespace mxmux {

namespace {

using recovery::RecoveryReport;

std::string plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string streamsText(const RecoveryReport& r) {
    std::string text;
    if (r.hasVideo) text += "video '" + common::fourccText(r.videoHandler) + "'";
    if (r.hasAudio) {
        // Four hex digits at least, so a tag of 85 reads 0x0055; the buffer has room for eight.
        char tag[16];
        std::snprintf(tag, sizeof tag, "0x%04X", unsigned(r.audioFormatTag));
        text += std::string(text.empty() ? "" : ", ") + "audio format " + tag;
    }
    return text.empty() ? "none" : text;
}

// MP3 and AC-3 written before nBlockAlign was raised to the largest chunk.
std::string blockAlignText(const RecoveryReport& r) {
    char text[256];
    // Readers that took 1000 chunks for 2500 frames played the sound 2.50 times slower. With no
    // chunks the factor is 1, which avoids a division by zero.
    double slower = r.audioChunks ? double(r.audioFramesAsRead) / double(r.audioChunks) : 1.0;
    std::snprintf(text, sizeof text,
                  "nBlockAlign %u raised to %u, its largest chunk: readers counted %s as %llu frames and played the "
                  "sound %.2f times slower",
                  unsigned(r.blockAlignFrom), unsigned(r.blockAlignTo),
                  plural(r.audioChunks, "audio chunk", "audio chunks").c_str(),
                  static_cast<unsigned long long>(r.audioFramesAsRead), slower);
    return text;
}

void printRepaired(const std::string& path, const std::string& written, const RecoveryReport& r) {
    std::printf("%s: repaired\n", path.c_str());
    std::printf("  streams:  %s\n", streamsText(r).c_str());
    std::printf("  segments: %d (%d closed by the writer already: checked and kept", r.segments, r.finishedSegments);
    // Dropped segments are named only when there are some; the bracket opened above is closed
    // after either case.
    if (r.droppedSegments) std::printf("; %d begun after the last whole chunk: dropped", r.droppedSegments);
    std::printf(")\n");
    std::string video = plural(r.videoFrames, "video frame", "video frames");
    if (r.hasVideo) {
        // Key frames are counted only for a file with a video stream; without one the line keeps
        // the bare frame count.
        video += " (" + plural(r.keyFrames, "key frame", "key frames");
        if (r.keyFlagsFromBytes) video += "; " + std::to_string(r.keyFlagsFromBytes) + " flags told from the frames' bytes";
        video += ")";
    }
    std::printf("  kept:     %s, %s (%s as the stream header counts)\n", video.c_str(),
                plural(r.audioChunks, "audio chunk", "audio chunks").c_str(), std::to_string(r.audioCount).c_str());
    // keptBytes is both the length kept and the offset of the cut: 1000000 bytes with 998000 kept
    // reads as 2000 bytes from the tail, at byte 998000.
    std::printf("  cut:      %s from the tail, at byte %llu: %s\n",
                plural(r.fileBytes - r.keptBytes, "byte", "bytes").c_str(), static_cast<unsigned long long>(r.keptBytes),
                r.reason.c_str());
    if (r.mp3BlockAlignWritten)
        std::printf("  mp3:      block size %u%s\n", r.mp3BlockAlign,
                    r.mp3BlockAlignEstimated ? " (estimated: the chunks do not tell the first buffer exactly)" : "");
    // A blockAlignTo of 0 means nBlockAlign was not raised, so there is nothing to tell.
    if (r.blockAlignTo) std::printf("  audio:    %s\n", blockAlignText(r).c_str());
    std::printf("  written:  %s, %llu bytes, closed as the writer closes a file\n", written.c_str(),
                static_cast<unsigned long long>(r.resultBytes));
}

// A name as the shell takes it back.
std::string shellWord(const std::string& s) {
    // A name goes unquoted only if all its characters are in this list. An empty one must be
    // quoted, or it would vanish from the command line.
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+/,:@%=") ==
                          std::string::npos && s[0] != '-')
        return s;
#ifdef _WIN32
    return "\"" + s + "\"";
#else
    // Nothing is special to a POSIX shell inside single quotes except the quote itself, so each
    // one closes the quoting, adds an escaped quote and opens it again: it's.avi becomes
    // 'it'\''s.avi'.
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
#endif
}

// What the user can do instead when repair would lose what the file holds
// or cannot read its layout: a conversion reads any AVI file as far as it goes.
std::string rescueText(const std::string& path, RecoveryReport::Refusal refusal) {
#ifdef MXMUX_CONVERTS
    const std::string convert = "convert it (mxmux " + shellWord(path) + " -o saved.avi)";
#else
    const std::string convert = "convert it with an mxmux built with libav (mxmux " + shellWord(path) +
                                " -o saved.avi; this one cannot convert)";
#endif
    // The text continues verdictError's sentence, hence the leading semicolon. Only the two
    // refusals where a conversion can help get advice; the others are listed without a default, so
    // that a compiler's switch warning can point out a new one.
    switch (refusal) {
        case RecoveryReport::Refusal::damageInside:
            return "; to save what decodes, " + convert + ", which reads on past the damage";
        case RecoveryReport::Refusal::anotherWriter:
            return "; to save what it holds, " + convert + ", which reads it as far as it goes";
        case RecoveryReport::Refusal::other:
        case RecoveryReport::Refusal::notOurs:
        case RecoveryReport::Refusal::headerCutShort:
        case RecoveryReport::Refusal::locked:
        case RecoveryReport::Refusal::targetIsInput:
        case RecoveryReport::Refusal::targetExists: break;
    }
    return "";
}

// A command line repair does not take (what: the words after "repair"),
// and its usage.
Error usageError(const std::string& what) {
    // what brings its own separator, a colon or a space, because it is joined directly to the word
    // "repair". Status 2 sets a usage error apart from a failed repair.
    std::string lines = repairUsage;
    lines.pop_back();  // the printer ends the line
    return Error("repair" + what + "\n\nusage:\n" + lines, 2);
}

// The sentence and status of a refusal or failure; none for a repaired or
// whole file.
Error verdictError(const std::string& path, const std::string& out, const RecoveryReport& r) {
    switch (r.verdict) {
        case RecoveryReport::Verdict::repaired:
        case RecoveryReport::Verdict::whole: return {};
        case RecoveryReport::Verdict::refused:
            return Error("cannot repair " + path + ": " + r.reason + "; nothing was written" + rescueText(path, r.refusal));
        case RecoveryReport::Verdict::failed: {
            std::string reason = r.reason;
            // A write failure replaces the general reason, and the wording tells whether the file
            // itself or the new one was being written.
            if (!r.writeFailure.empty())
                reason = std::string(out.empty() ? "writing the file failed: " : "writing the new file failed: ") +
                         r.writeFailure;
            return Error("repairing " + path + " failed: " + reason);
        }
    }
    // Reached only by a verdict outside the four above.
    return Error::silent();
}

}  // namespace

Error runRepair(const std::vector<std::string>& args) {
    std::string path, out;
    bool overwrite = false, json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-y" || a == "--overwrite") {
            overwrite = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "-o") {
            // A second -o is refused once a name is set. The word after -o is taken as it stands,
            // even one that begins with a dash, and ++i keeps the loop from reading it again.
            if (i + 1 >= args.size() || !out.empty()) return usageError(": -o needs one file name");
            out = args[++i];
        } else if (path.empty() && !a.empty() && a[0] != '-') {
            // Only the first plain word becomes the path; a second falls through to the unexpected
            // argument error. The empty test has to come before a[0] is looked at.
            path = a;
        } else {
            return usageError(": unexpected argument '" + a + "'");
        }
    }
    if (path.empty()) return usageError(" needs a file");
    if (overwrite && out.empty()) return usageError(": -y goes with -o");
    if (json && !jsonBuilt) return noJson();
    // The writer's lines go where ZQ_LOG_FILE says, else nowhere; a failed
    // write is named in the sentence.
    routeLog(false);
    if (!out.empty())
        if (Error e = refuseTarget(out, path, overwrite, " is the damaged file itself; leave out -o to repair it in place"))
            return e;
    // The files are opened by UTF-16 names: a name that is not UTF-8 would
    // come out as another name.
    std::u16string in16, out16;
    if (!common::utf8ToUtf16(path, in16, true)) return Error("cannot repair " + path + ": the name is not valid UTF-8");
    if (!common::utf8ToUtf16(out, out16, true)) return Error("cannot create " + out + ": the name is not valid UTF-8");
    // A null output name asks for a repair in place; written below then names the input, so
    // messages point to where the result lies.
    RecoveryReport r = recovery::recoverFile(in16.c_str(), out.empty() ? nullptr : out16.c_str(), overwrite);
    const std::string& written = out.empty() ? path : out;
#ifdef MXMUX_JSON
    // The document is printed for refusals and failures too, with the reason in it, and the same
    // Error is returned, so the exit status does not depend on --json.
    if (json) {
        Error e = verdictError(path, out, r);
        std::fputs(report::documentText(report::repairJson(path, written, r, e.reason())).c_str(), stdout);
        return e;
    }
#endif
    switch (r.verdict) {
        case RecoveryReport::Verdict::repaired: printRepaired(path, written, r); return {};
        case RecoveryReport::Verdict::whole:
            // A whole file can still have had its nBlockAlign raised. It needs its own message,
            // since the one below says the file was left as it was.
            if (r.blockAlignTo) {
                std::printf("%s: whole, %s; %s; mended %s\n", path.c_str(), plural(r.fileBytes, "byte", "bytes").c_str(),
                            blockAlignText(r).c_str(),
                            out.empty() ? "in place, nothing else changed" : ("in the copy " + out + ", nothing else changed").c_str());
                return {};
            }
            std::printf("%s: whole, %s; left as it was%s\n", path.c_str(), plural(r.fileBytes, "byte", "bytes").c_str(),
                        out.empty() ? "" : ("; copied to " + out).c_str());
            return {};
        case RecoveryReport::Verdict::refused:
        case RecoveryReport::Verdict::failed: return verdictError(path, out, r);
    }
    return Error::silent();
}

}  // namespace mxmux
