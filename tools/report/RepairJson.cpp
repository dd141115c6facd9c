/*
 * Builds the JSON document that tells what a repair did, from a finished RecoveryReport; nothing
 * here reads or writes a file. repairJson starts with the members every verdict shares, then its
 * switch adds the blocks that belong to the one verdict at hand. The small helpers turn
 * enumerators into fixed words and the stream and block-align results into sub-documents. A value
 * that does not apply is mostly written as null under its usual key, so that a consumer can look
 * it up without testing for the key first.
 */
#include "Json.h"
#include "common/FourccText.h"

namespace report {

using nlohmann::json;
using recovery::RecoveryReport;

// These words are for programs to match on, so an existing one must not change. A new enumerator
// needs its own case, or it comes out as cannot-complete.
const char* refusalCode(RecoveryReport::Refusal refusal) {
    switch (refusal) {
        case RecoveryReport::Refusal::other: return "cannot-complete";
        case RecoveryReport::Refusal::damageInside: return "damage-inside";
        case RecoveryReport::Refusal::anotherWriter: return "another-writer";
        case RecoveryReport::Refusal::notOurs: return "not-avi";
        case RecoveryReport::Refusal::headerCutShort: return "header-cut-short";
        case RecoveryReport::Refusal::locked: return "locked";
        case RecoveryReport::Refusal::targetIsInput: return "target-is-input";
        case RecoveryReport::Refusal::targetExists: return "target-exists";
    }
    return "cannot-complete";
}

namespace {

const char* verdictText(RecoveryReport::Verdict v) {
    switch (v) {
        case RecoveryReport::Verdict::repaired: return "repaired";
        case RecoveryReport::Verdict::whole: return "whole";
        case RecoveryReport::Verdict::refused: return "refused";
        case RecoveryReport::Verdict::failed: return "failed";
    }
    // Reached only by a value outside the four enumerators.
    return "failed";
}

json streamsJson(const RecoveryReport& r) {
    // Starts as an explicit array: a default json is null, and a report with neither stream would
    // print null instead of an empty list.
    json streams = json::array();
    if (r.hasVideo) streams.push_back({{"type", "vids"}, {"handler", common::fourccText(r.videoHandler)}});
    if (r.hasAudio) streams.push_back({{"type", "auds"}, {"formatTag", r.audioFormatTag}});
    return streams;
}

json blockAlignJson(const RecoveryReport& r) {
    // A target of zero means the block align was left as it was.
    if (!r.blockAlignTo) return nullptr;
    // slower is frames as read per chunk: 2304 frames over 1000 chunks give 2.304. Without chunks
    // it is 1.0, which avoids the division by zero.
    return {{"from", r.blockAlignFrom},
            {"to", r.blockAlignTo},
            {"audioChunks", r.audioChunks},
            {"framesAsRead", r.audioFramesAsRead},
            {"slower", r.audioChunks ? double(r.audioFramesAsRead) / double(r.audioChunks) : 1.0}};
}

}  // namespace

json repairJson(const std::string& path, const std::string& written, const RecoveryReport& r,
                const std::string& sentence) {
    json doc = {{"file", path}, {"verdict", verdictText(r.verdict)}, {"fileBytes", r.fileBytes}};
    switch (r.verdict) {
        case RecoveryReport::Verdict::repaired:
            doc["streams"] = streamsJson(r);
            doc["segments"] = {{"count", r.segments}, {"closedAndKept", r.finishedSegments}, {"dropped", r.droppedSegments}};
            doc["kept"] = {{"videoFrames", r.videoFrames},
                           {"keyFrames", r.keyFrames},
                           {"keyFlagsFromBytes", r.keyFlagsFromBytes},
                           {"audioChunks", r.audioChunks},
                           {"audioCount", r.audioCount},
                           {"bytes", r.keptBytes}};
            // What is kept is the front of the file, so the cut starts at keptBytes: 1000 bytes
            // with 900 kept give 100 bytes cut at 900.
            doc["cut"] = {{"bytes", r.fileBytes - r.keptBytes}, {"at", r.keptBytes}, {"reason", r.reason}};
            doc["mended"] = {{"blockAlign", blockAlignJson(r)}};
            // Both arms are spelled as json because the conditional operator needs one common
            // type.
            doc["mp3BlockSize"] = r.mp3BlockAlignWritten
                                      ? json{{"bytes", r.mp3BlockAlign}, {"estimated", r.mp3BlockAlignEstimated}}
                                      : json(nullptr);
            doc["written"] = {{"file", written}, {"bytes", r.resultBytes}};
            break;
        case RecoveryReport::Verdict::whole:
            doc["streams"] = streamsJson(r);
            doc["mended"] = {{"blockAlign", blockAlignJson(r)}};
            // Null only when the file named was left as it is: another output path, or a mended
            // block align, means that a file was written.
            doc["written"] = written == path && !r.blockAlignTo ? json(nullptr) : json{{"file", written}, {"bytes", r.resultBytes}};
            break;
        case RecoveryReport::Verdict::refused:
            // The two damage positions have a meaning for damageInside alone; other refusals keep
            // the keys with null.
            doc["refusal"] = {{"code", refusalCode(r.refusal)},
                              {"reason", r.reason},
                              {"damageAt", r.refusal == RecoveryReport::Refusal::damageInside ? json(r.damageAt) : json(nullptr)},
                              {"chunksAfterDamageAt", r.refusal == RecoveryReport::Refusal::damageInside
                                                          ? json(r.chunksAfterDamageAt)
                                                          : json(nullptr)}};
            doc["sentence"] = sentence;
            break;
        case RecoveryReport::Verdict::failed:
            doc["failure"] = {{"reason", r.reason}, {"writeFailure", r.writeFailure.empty() ? json(nullptr) : json(r.writeFailure)}};
            doc["sentence"] = sentence;
            break;
    }
    return doc;
}

}  // namespace report
