// Where the writer's file keeps what is patched later: recorded while the
// headers and segments are written, or read back from a file by repair.
#pragma once

#include <cstdint>

#include "records/Formats.h"
#include "records/Headers.h"
#include "records/WriterRules.h"

namespace avi {

constexpr int64_t segmentLimit = records::segmentLimit;
constexpr int superIndexEntries = 256;        // room in each "indx"

// Positions are those of the field itself (sizes: just after the size
// field, where the sized data begins); 0 where the file has no such field.
struct StreamPositions {
    int64_t lengthPos = 0;      // dwLength in "strh"
    int64_t superIndexPos = 0;  // the "indx" data
};

struct FileLayout {
    int64_t riffDataPos = 0;  // of the current segment
    int64_t moviDataPos = 0;  // of the current segment
    int64_t hdrlDataPos = 0;
    int64_t odmlDataPos = 0;
    int64_t avihTotalFramesPos = 0;
    int64_t dmlhTotalFramesPos = 0;
    StreamPositions video;
    StreamPositions audio;
    // nBlockAlign of the audio format, with wBitsPerSample after it.
    int64_t audioBlockAlignPos = 0;
    // The audio format's tag and its nBlockAlign as the header holds it:
    // close raises the latter to the largest chunk where readers count by it.
    uint16_t audioFormatTag = 0;
    uint16_t audioBlockAlign = 0;
    // FFV1: the format's biSize, and the area for the codec private data.
    int64_t ffv1FormatSizePos = 0;
    int64_t ffv1ExtraDataPos = 0;
    int32_t ffv1ExtraDataCapacity = 0;
    int32_t riffCount = 1;
    // No video stream: the audio stream is stream 0.
    bool audioOnly = false;
    // Files of the earlier layout, taken up by repair: one idx1 of every
    // chunk after the last segment's movi list, not one of the first
    // segment's closing RIFF "AVI ".
    bool legacyIndexLast = false;
};

// Where open() puts the positions that do not move, from what a reader
// finds in the header area: hdrl's data just after the RIFF header and the
// list's own header; odml's data holds "odml", then dmlh's id and size; the
// audio format's nBlockAlign in strf's data.
constexpr int64_t hdrlDataPos = 12 + 8;
constexpr int64_t odmlDataPos(int64_t dmlhTotalFramesPos) {
    return dmlhTotalFramesPos - 4 - 8 - int64_t(records::OdmlHeader::dwTotalFramesOffset);
}
constexpr int64_t audioBlockAlignPos(int64_t strfDataPos) {
    return strfDataPos + int64_t(records::WaveFormat::nBlockAlignOffset);
}

// The counts close writes into the headers.
struct StreamCounts {
    uint32_t videoFrames = 0;
    uint32_t audioCount = 0;         // chunks, or blocks or sample frames as the stream counts
    uint32_t segmentAudioCount = 0;  // of them, in the current segment
    // MP3: the nBlockAlign close writes, decided by the first buffer.
    uint32_t mp3BlockAlign = 0;
    bool mp3BlockAlignSeen = false;
    // The largest audio chunk stored, in bytes.
    uint32_t largestAudioChunk = 0;
};

}  // namespace avi
