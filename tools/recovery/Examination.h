// The movi lists walked chunk by chunk from the front, each finished
// segment held against its indexes and sizes, and the writer's state right
// after the last whole chunk rebuilt, for the writer's own close().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HeaderParser.h"
#include "Recovery.h"
#include "avi/FileLayout.h"
#include "avi/IndexEntry.h"
#include "common/FourccText.h"
#include "records/Formats.h"
#include "records/Indexes.h"
#include "tools/aviread/FileWindow.h"

namespace recovery {

struct SegmentInfo {
    int64_t riffDataPos = 0;
    int64_t moviDataPos = 0;
    int64_t dataEnd = 0;  // end of its last whole media chunk
    uint32_t videoChunks = 0;
    uint32_t audioChunks = 0;
    uint32_t audioCount = 0;  // as segmentAudioCount counts
};

// What follows a segment's last media chunk.
struct SegmentEnd {
    bool indexesWhole = false;  // its standard index chunks are there and agree with its chunks
    int64_t indexEnd = 0;
    bool legacyIndexFirst = false;  // the first segment's idx1 follows its indexes
    int64_t segmentEnd = 0;         // where the next segment begins, when finished
    int64_t indexPos[2] = {};   // video, audio
    bool finished = false;      // sizes patched and the next segment begun
    std::string stop;           // why it is not finished
    int64_t stopAt = -1;        // where bytes that are not the writer's begin
    int64_t scanFrom = -1;      // where whole chunks past them would be, or -1: none can be
};

class Examination {
public:
    Examination(aviread::FileWindow& reader, const HeaderLayout& layout, RecoveryReport& report)
        : r_(reader), L_(layout), report_(report) {}

    // False when refused or failed; the report says which and why.
    bool run();
    bool whole() const { return whole_; }
    int64_t cut() const { return cut_; }
    // Completes target, which holds the kept bytes (and maybe more).
    bool complete(const char16_t* target);

private:
    bool walk();
    SegmentEnd examineEnd(int segment, int64_t pos);
    bool commitPending();
    bool legacyIndexListsPending(int64_t pos);
    // The file's one idx1 closes its last segment: a file of one segment, or
    // of the earlier layout.
    bool legacyIndexInLast() const { return last_ == 0 || layout_.legacyIndexLast; }
    void keyFlagsFromBytes();
    bool checkWhole();
    void decideMp3();
    void decideBlockAlign();
    // The super index entry n of a stream; false when the read fails.
    bool superIndexEntry(const StreamInfo& st, size_t n, records::SuperIndexEntry& entry);
    bool refuse(const std::string& why) {
        aborted_ = true;
        report_.verdict = RecoveryReport::Verdict::refused;
        report_.reason = "not as this writer leaves a file: " + why;
        return false;
    }
    bool fail(const std::string& why) {
        aborted_ = true;
        report_.verdict = RecoveryReport::Verdict::failed;
        report_.reason = why;
        return false;
    }
    bool readFailed() { return fail("reading the file failed: " + r_.error()); }
    // Whole chunks past where the walk stopped: cutting there would lose them.
    bool refuseOverChunks();
    void noteAudio(uint32_t size);
    void endRun() {
        if (runChunks_ > 0) runOver_ = true;
    }
    // As readers count a chunk: IMA ADPCM in blocks, a stream with a sample
    // size in samples, any other chunk as one. The writer counts the same.
    uint32_t audioUnits(uint32_t size) const {
        if (L_.audio.formatTag == records::WaveFormat::imaAdpcm) return L_.audio.blockAlign ? size / L_.audio.blockAlign : 0;
        return L_.audio.sampleSize != 0 ? size / uint32_t(L_.audio.sampleSize) : 1;
    }
    std::string notAChunk(uint32_t id) const {
        return "bytes that are not a chunk of this file ('" + common::fourccText(id) + "')";
    }

    aviread::FileWindow& r_;
    const HeaderLayout& L_;
    RecoveryReport& report_;
    // The writer's state as it is rebuilt.
    avi::FileLayout layout_;
    avi::StreamCounts counts_;
    avi::IndexEntryList legacy_;
    size_t segmentFirstEntry_ = 0;
    int64_t firstLegacyIndexPos_ = 0;  // of its entries, when they do not list the first segment's chunks
    std::vector<SegmentInfo> segments_;
    std::vector<records::LegacyIndexEntry> pending_;  // the media chunks of the segment being walked
    SegmentEnd finalEnd_;                 // of the last segment walked
    std::string stop_;
    int64_t stopAt_ = -1, scanFrom_ = -1;  // as SegmentEnd has them
    size_t last_ = 0;                     // the last segment that holds a whole chunk
    int64_t cut_ = 0;
    bool whole_ = false;
    bool aborted_ = false;  // refused or failed
    // The first run of audio chunks: the first MP3 buffer's frames.
    uint64_t runBytes_ = 0;
    uint32_t runChunks_ = 0;
    uint32_t runFirst_ = 0;
    bool runEqual_ = true;
    bool runSmall_ = true;
    bool runOver_ = false;
};

}  // namespace recovery
