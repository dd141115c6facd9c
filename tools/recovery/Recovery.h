// Recovery of a file whose writer died before close (a crash, a kill, a
// power loss): the file is read as this writer lays it out, and an
// AviWriter is taken up in the state it had right after the last whole
// chunk, so that its own close() writes the indexes, sizes and counts. The
// two can therefore not drift apart.
//
// Not part of the plug-in: the tools link it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recovery {

struct RecoveryReport {
    enum class Verdict {
        repaired,  // the file (or the new one) is complete now
        whole,     // nothing to do; the file was left as it was
        refused,   // not a file this writer left, its header area cut short, or whole chunks after damage; nothing written
        failed,    // reading or writing failed; what happened is in reason
    };
    Verdict verdict = Verdict::refused;
    // Refused: when converting the file would save what it holds.
    // The other kinds are there for programs (repair --json) to tell apart.
    enum class Refusal {
        other,           // this writer's layout with what its close cannot complete (sizes past 4 GiB, indexes that disagree, a zero rate)
        damageInside,    // whole chunks follow damage: a cut would lose them
        anotherWriter,   // an AVI file, but not laid out as this writer lays one out
        notOurs,         // not an AVI file (a WAVE file, anything else)
        headerCutShort,  // the file ends inside the header area the writer's open() lays out
        locked,          // a writer still has it open
        targetIsInput,   // the new file named is the damaged file itself
        targetExists,    // the new file exists, and replacing it was not asked for
    };
    Refusal refusal = Refusal::other;
    uint64_t damageAt = 0;             // damageInside: where the walk met bytes that are not the writer's
    uint64_t chunksAfterDamageAt = 0;  // and where the first whole chunk after them begins
    // Refused and failed: why. Repaired: what stood where the kept bytes end.
    std::string reason;
    // Failed while the writer completed the file: the system's text for its
    // failed write or close ("No space left on device"), else empty.
    std::string writeFailure;

    uint64_t fileBytes = 0;    // the file as found
    uint64_t keptBytes = 0;    // bytes kept as they were: the header area and the whole chunks
    uint64_t resultBytes = 0;  // the completed file

    bool hasVideo = false;
    bool hasAudio = false;
    uint32_t videoHandler = 0;   // the video stream header's fccHandler
    uint16_t audioFormatTag = 0;

    int segments = 0;          // RIFF segments of the completed file
    int finishedSegments = 0;  // of them, closed by the writer already: checked and kept
    int droppedSegments = 0;   // begun after the last whole chunk, so not part of the file
    uint32_t videoFrames = 0;  // video chunks kept
    uint32_t keyFrames = 0;    // of them, key frames
    // Video frames of the last segment, whose key-frame flag is nowhere in
    // the file: told from the frame's bytes (see codecs::keyFrameFromBytes).
    uint32_t keyFlagsFromBytes = 0;
    uint32_t audioChunks = 0;  // audio chunks kept
    uint32_t audioCount = 0;   // as the stream header counts them (sample frames for PCM)

    // MP3: the block size close writes, derived from the first buffer's
    // frames; estimated when the chunks do not tell the buffer exactly.
    bool mp3BlockAlignWritten = false;
    bool mp3BlockAlignEstimated = false;
    uint32_t mp3BlockAlign = 0;

    // MP3 and AC-3: readers count a chunk as ceil(size / nBlockAlign)
    // frames, so nBlockAlign is raised to the largest chunk. Set when that
    // changes it: from what the file holds (crash-cut: what close wrote
    // before the rule), and the frames readers counted by it.
    uint16_t blockAlignFrom = 0;
    uint16_t blockAlignTo = 0;
    uint64_t audioFramesAsRead = 0;
};

// Examines the file at path and, when this writer left it unfinished,
// completes it: in place, or with outPath into a new file that receives the
// kept bytes and is completed. A whole file is left as it is (with outPath:
// copied unchanged), but for an audio nBlockAlign smaller than its largest
// chunk, which is raised (blockAlignTo). Anything refused is refused before a byte is written:
// also a file a writer still has open (it holds the writer's lock), and an
// outPath that is the file itself under any name, or that exists unless
// replaceOut. The new file is written beside outPath under a temporary
// name and renamed onto it once complete; without replaceOut a file that
// appears at outPath meanwhile is not replaced.
RecoveryReport recoverFile(const char16_t* path, const char16_t* outPath = nullptr, bool replaceOut = false);

// Only the examination: what recoverFile would do, without writing
// (refused, too, while a writer has the file open).
RecoveryReport examineFile(const char16_t* path);

// false when the file ends inside the header area the writer's open()
// lays out (an empty file too): nothing repair could complete. A file
// that cannot be read, or is not of this writer, counts as whole: this
// says only that the file is too short.
bool headerAreaWhole(const char16_t* path);

}  // namespace recovery
