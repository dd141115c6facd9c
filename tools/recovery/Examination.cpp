// Recovery: the header area tells the streams and the recorded positions,
// the movi lists are walked chunk by chunk from the front, and the writer's
// state right after the last whole chunk is rebuilt for its own close().
//
// What a killed writer leaves: the bytes its buffer had handed to the file,
// a prefix of what it wrote, plus the back-patches it made at segment
// switches (super index entries, movi and RIFF sizes), which go to the file
// at once when their place was handed over already. So a finished segment
// is on disk with its sizes and indexes, and patches beyond the cut may be
// there too: super index entries of segments that did not reach the disk
// are cleared before close writes its own.
#include "Examination.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "ChunkScan.h"
#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "common/Utf.h"
#include "codecs/KeyFrames.h"
#include "records/Formats.h"
#include "records/Indexes.h"
#include "records/WriterRules.h"

namespace recovery {

using avi::AviWriter;
using avi::FileLayout;
using common::fourcc;
using common::loadLE32;
using avi::ResumePoint;
using avi::superIndexEntries;
using records::LegacyIndexEntry;
using records::StandardIndex;
using records::StandardIndexEntry;

namespace {

// RIFF and movi sizes, and the offsets in the indexes, are 32 bits.
constexpr uint64_t maxSegmentBytes = 0xFFFFFFFFu;
// Enough for the parameter sets and SEI that come before an H.264 slice.
constexpr size_t keyFramePrefixBytes = size_t(64) << 10;

}  // namespace

bool Examination::superIndexEntry(const StreamInfo& st, size_t n, records::SuperIndexEntry& entry) {
    uint8_t b[records::SuperIndexEntry::size];
    if (!r_.read(uint64_t(st.superIndexPos) + records::SuperIndex::entryOffset(n), b, sizeof b)) return false;
    entry = *records::SuperIndexEntry::read(b);
    return true;
}

void Examination::noteAudio(uint32_t size) {
    if (runOver_) return;
    if (runChunks_ == 0) runFirst_ = size;
    runEqual_ = runEqual_ && size == runFirst_;
    runSmall_ = runSmall_ && size <= records::mp3LargestKeptFrame;
    runBytes_ += size;
    ++runChunks_;
}

bool Examination::run() {
    if (!walk()) return false;
    if (scanFrom_ >= 0 && !refuseOverChunks()) return false;

    size_t walked = segments_.size();
    last_ = 0;
    for (size_t i = 0; i < walked; ++i)
        if (segments_[i].videoChunks + segments_[i].audioChunks > 0) last_ = i;
    if (last_ == walked - 1) {
        if (!finalEnd_.indexesWhole) keyFlagsFromBytes();
        if (r_.failed()) return readFailed();
        if (!commitPending()) return false;
    }
    cut_ = segments_[last_].dataEnd;

    const SegmentInfo& s = segments_[last_];
    // Close adds the segment's standard indexes behind the cut, and idx1
    // where the layout has it there.
    if (last_ == 0) layout_.legacyIndexLast = false;
    uint64_t riffBytes = uint64_t(cut_ - s.riffDataPos);
    if (legacyIndexInLast()) riffBytes += 8 + LegacyIndexEntry::size * uint64_t(legacy_.size());
    for (uint32_t n : {s.videoChunks, s.audioChunks})
        if (n) riffBytes += 8 + StandardIndex::entryOffset(n);
    if (riffBytes > maxSegmentBytes)
        return refuse("segment " + std::to_string(last_ + 1) +
                      " would end past 4 GiB once closed, more than its 32-bit sizes can tell");
    FileLayout& F = layout_;
    F.audioOnly = !L_.video.present;
    F.riffCount = int32_t(last_ + 1);
    F.riffDataPos = s.riffDataPos;
    F.moviDataPos = s.moviDataPos;
    F.hdrlDataPos = avi::hdrlDataPos;
    F.odmlDataPos = avi::odmlDataPos(L_.dmlhTotalFramesPos);
    F.avihTotalFramesPos = L_.avihTotalFramesPos;
    F.dmlhTotalFramesPos = L_.dmlhTotalFramesPos;
    F.video = {L_.video.lengthPos, L_.video.superIndexPos};
    F.audio = {L_.audio.lengthPos, L_.audio.superIndexPos};
    F.audioBlockAlignPos = L_.audio.present ? avi::audioBlockAlignPos(L_.audio.formatPos) : 0;
    F.audioFormatTag = L_.audio.formatTag;
    F.audioBlockAlign = L_.audio.blockAlign;
    counts_.segmentAudioCount = s.audioCount;
    counts_.videoFrames = 0;
    counts_.audioCount = 0;
    for (size_t i = 0; i <= last_; ++i) {
        counts_.videoFrames += segments_[i].videoChunks;
        counts_.audioCount += segments_[i].audioCount;
        report_.audioChunks += segments_[i].audioChunks;
    }
    decideMp3();
    if (r_.failed()) return readFailed();

    report_.segments = int(last_ + 1);
    report_.finishedSegments = int(last_);
    report_.droppedSegments = int(walked - 1 - last_);
    report_.videoFrames = counts_.videoFrames;
    report_.audioCount = counts_.audioCount;
    report_.keptBytes = uint64_t(cut_);
    for (size_t i = 0; i < legacy_.size(); ++i)
        if (legacy_[i].ckid == L_.video.chunkId && (legacy_[i].dwFlags & records::AVIIF_KEYFRAME))
            ++report_.keyFrames;
    report_.reason = stop_;
    if (report_.droppedSegments > 0)
        report_.reason = std::to_string(report_.droppedSegments) + " segment" +
                         (report_.droppedSegments > 1 ? "s" : "") + " begun after the last whole chunk, then " + stop_;

    whole_ = checkWhole() && firstLegacyIndexPos_ == 0;
    if (r_.failed()) return readFailed();
    decideBlockAlign();
    return true;
}

bool Examination::walk() {
    segments_.push_back({8, L_.moviDataPos, L_.moviDataPos + 4});
    int64_t pos = L_.moviDataPos + 4;
    const uint64_t size = r_.size();
    for (;;) {
        SegmentInfo& s = segments_.back();
        uint8_t h[8];
        if (!r_.read(uint64_t(pos), h, 8)) {
            if (r_.failed()) return readFailed();
            stop_ = uint64_t(pos) == size ? "the file ends there"
                                          : "a chunk header cut short after " + std::to_string(size - uint64_t(pos)) +
                                                " of its 8 bytes";
            return true;
        }
        uint32_t id = loadLE32(h), bytes = loadLE32(h + 4);
        bool video = L_.video.storesChunks && id == L_.video.chunkId;
        bool audio = L_.audio.storesChunks && id == L_.audio.chunkId;
        if ((video || audio) && bytes <= 0x7FFFFFFFu) {
            // The writer stores an IMA ADPCM frame only as whole blocks.
            if (audio && L_.audio.formatTag == records::WaveFormat::imaAdpcm &&
                (bytes == 0 || L_.audio.blockAlign == 0 || bytes % L_.audio.blockAlign != 0))
                return refuse("an IMA ADPCM chunk of " + std::to_string(bytes) + " bytes at offset " +
                              std::to_string(pos) + ", not a whole number of its " +
                              std::to_string(L_.audio.blockAlign) + "-byte blocks");
            uint64_t end = uint64_t(pos) + 8 + bytes + (bytes & 1);
            if (end - uint64_t(s.riffDataPos) > maxSegmentBytes)
                return refuse("segment " + std::to_string(segments_.size()) +
                              " runs past 4 GiB, more than its 32-bit sizes can tell");
            if (end > size) {
                stop_ = "a " + common::fourccText(id) + " chunk of " + std::to_string(bytes) + " bytes cut short after " +
                        std::to_string(size - uint64_t(pos) - 8) + " of them";
                // A crash's cut chunk, or a size damaged: its bytes tell.
                stopAt_ = pos;
                scanFrom_ = pos + 8;
                return true;
            }
            uint32_t off = static_cast<uint32_t>(pos - s.moviDataPos);
            try {
                pending_.push_back({id, records::AVIIF_KEYFRAME, off, bytes});
            } catch (const std::bad_alloc&) {
                return fail("not enough memory for the index");
            }
            if (video) {
                ++s.videoChunks;
                endRun();
            } else {
                ++s.audioChunks;
                s.audioCount += audioUnits(bytes);
                noteAudio(bytes);
            }
            s.dataEnd = int64_t(end);
            pos = int64_t(end);
            continue;
        }
        SegmentEnd e = examineEnd(int(segments_.size()), pos);
        if (aborted_) return false;
        if (!e.finished) {
            finalEnd_ = e;
            stop_ = e.stop;
            stopAt_ = e.stopAt;
            scanFrom_ = e.scanFrom;
            return true;
        }
        if (!commitPending()) return false;
        endRun();  // a buffer never spans a segment switch
        if (segments_.size() == 1) layout_.legacyIndexLast = !e.legacyIndexFirst;
        segments_.push_back({e.segmentEnd + 8, e.segmentEnd + 20, e.segmentEnd + 24});
        pos = e.segmentEnd + 24;
    }
}

SegmentEnd Examination::examineEnd(int segment, int64_t pos) {
    SegmentEnd e;
    const SegmentInfo& s = segments_.back();
    const std::string which = "segment " + std::to_string(segment);
    const StreamInfo* streams[2] = {s.videoChunks ? &L_.video : nullptr, s.audioChunks ? &L_.audio : nullptr};
    const uint32_t counts[2] = {s.videoChunks, s.audioChunks};
    const uint32_t durations[2] = {s.videoChunks, s.audioCount};
    std::vector<uint32_t> keyFlags;
    int64_t q = pos;
    for (int k = 0; k < 2; ++k) {
        const StreamInfo* st = streams[k];
        if (!st) continue;
        uint8_t hd[8 + StandardIndex::size];
        if (!r_.read(uint64_t(q), hd, sizeof hd)) {
            if (r_.failed()) readFailed();
            e.stop = "the standard indexes of " + which + ", cut short";
            return e;
        }
        uint32_t id = loadLE32(hd);
        if (id != st->indexId) {
            bool indexOfOurs = (L_.video.present && id == L_.video.indexId) || (L_.audio.present && id == L_.audio.indexId);
            if (indexOfOurs) refuse("the standard indexes of " + which + " are not those of its chunks");
            e.stop = notAChunk(id);
            e.stopAt = e.scanFrom = q;
            return e;
        }
        uint32_t n = counts[k];
        const uint64_t chunkBytes = 8 + StandardIndex::entryOffset(n);
        records::StandardIndex x = *StandardIndex::read(std::span(hd).subspan(8));
        if (loadLE32(hd + 4) != StandardIndex::entryOffset(n) || x.wLongsPerEntry != 2 || x.bIndexSubType != 0 ||
            x.bIndexType != records::AVI_INDEX_OF_CHUNKS || x.nEntriesInUse != n || x.dwChunkId != st->chunkId ||
            x.qwBaseOffset != uint64_t(s.moviDataPos) || x.dwReserved3 != 0) {
            refuse("the " + common::fourccText(id) + " index of " + which + " does not list its chunks");
            return e;
        }
        if (uint64_t(q) + chunkBytes > r_.size()) {
            e.stop = "the standard indexes of " + which + ", cut short";
            return e;
        }
        // Entries in blocks, against the chunks walked, in order.
        constexpr uint32_t blockEntries = 4096;
        uint8_t block[StandardIndexEntry::size * blockEntries];
        size_t next = 0;
        uint32_t done = 0;
        while (done < n) {
            uint32_t batch = std::min<uint32_t>(n - done, blockEntries);
            if (!r_.read(uint64_t(q) + 8 + StandardIndex::entryOffset(done), block, StandardIndexEntry::size * batch)) {
                readFailed();
                return e;
            }
            for (uint32_t i = 0; i < batch; ++i) {
                while (pending_[next].ckid != st->chunkId) ++next;
                const LegacyIndexEntry& c = pending_[next++];
                StandardIndexEntry x = *StandardIndexEntry::read(std::span(block).subspan(StandardIndexEntry::size * i));
                if (x.dwOffset != c.dwChunkOffset + 8 ||
                    x.chunkSize() != (c.dwChunkLength & ~records::AVISTDINDEX_DELTAFRAME) ||
                    (k == 1 && x.isDeltaFrame())) {
                    refuse("the " + common::fourccText(id) + " index of " + which + " does not list its chunks");
                    return e;
                }
                if (k == 0) keyFlags.push_back(x.isDeltaFrame() ? 0 : records::AVIIF_KEYFRAME);
            }
            done += batch;
        }
        e.indexPos[k] = q;
        q += int64_t(chunkBytes);
    }
    // The flags the host gave are in the video index: they win over the bytes.
    size_t v = 0;
    for (LegacyIndexEntry& c : pending_)
        if (c.ckid == L_.video.chunkId && v < keyFlags.size()) c.dwFlags = keyFlags[v++];
    e.indexesWhole = true;
    e.indexEnd = q;

    uint8_t nx[24];
    if (!r_.read(uint64_t(q), nx, sizeof nx)) {
        if (r_.failed()) readFailed();
        e.stop = "the end of " + which + " (its indexes whole), with no segment after it";
        return e;
    }
    // The first segment closes with the idx1 of its chunks, then the next
    // one begins; files of the earlier layout begin it at once.
    int64_t segmentEnd = q;
    if (segment == 1 && loadLE32(nx) == LegacyIndexEntry::chunkId &&
        loadLE32(nx + 4) == uint32_t(LegacyIndexEntry::size * pending_.size())) {
        uint8_t after[24];
        int64_t end = q + 8 + int64_t(loadLE32(nx + 4));
        if (r_.read(uint64_t(end), after, sizeof after) && loadLE32(after) == fourcc("RIFF") &&
            loadLE32(after + 8) == fourcc("AVIX")) {
            // Entries that do not list the chunks are written again.
            if (!legacyIndexListsPending(q + 8)) {
                if (aborted_) return e;
                firstLegacyIndexPos_ = q + 8;
            }
            std::memcpy(nx, after, sizeof nx);
            segmentEnd = end;
            e.legacyIndexFirst = true;
        }
        if (r_.failed()) {
            readFailed();
            return e;
        }
    }
    if (loadLE32(nx) != fourcc("RIFF") || loadLE32(nx + 8) != fourcc("AVIX") || loadLE32(nx + 12) != fourcc("LIST") ||
        loadLE32(nx + 20) != fourcc("movi")) {
        e.stop = "the end of " + which + ", then " + notAChunk(loadLE32(nx));
        e.stopAt = e.scanFrom = q;
        // The idx1 close writes: rebuilt from the chunks kept, whole or cut.
        if (loadLE32(nx) == LegacyIndexEntry::chunkId) {
            uint64_t end = uint64_t(q) + 8 + loadLE32(nx + 4);
            e.scanFrom = end < r_.size() ? int64_t(end) : -1;
        }
        return e;
    }
    // The next segment has begun, so every patch of this one reached the file before it.
    uint8_t sz[4];
    uint32_t moviSize = 0, riffSize = 0;
    if (r_.read(uint64_t(s.moviDataPos - 4), sz, 4)) moviSize = loadLE32(sz);
    if (r_.read(uint64_t(s.riffDataPos - 4), sz, 4)) riffSize = loadLE32(sz);
    if (uint64_t(segmentEnd - s.riffDataPos) > maxSegmentBytes) {
        refuse(which + " runs past 4 GiB, more than its 32-bit sizes can tell");
        return e;
    }
    if (moviSize != uint32_t(q - s.moviDataPos) || riffSize != uint32_t(segmentEnd - s.riffDataPos)) {
        refuse(which + " was closed with sizes that do not match its chunks");
        return e;
    }
    if (segment >= superIndexEntries) {
        refuse("more segments than the super index has room for");
        return e;
    }
    // A stream without chunks in the segment has no index there: the writer
    // leaves its entry empty.
    for (int k = 0; k < 2; ++k) {
        const StreamInfo& st = k == 0 ? L_.video : L_.audio;
        if (!st.present) continue;
        records::SuperIndexEntry entry;
        if (!superIndexEntry(st, size_t(segment - 1), entry)) {
            readFailed();
            return e;
        }
        if (!streams[k] ? entry != records::SuperIndexEntry{}
                        : entry != records::SuperIndexEntry{uint64_t(e.indexPos[k]),
                                                            uint32_t(8 + StandardIndex::entryOffset(counts[k])),
                                                            durations[k]}) {
            refuse("the super index entry of " + which + (streams[k] ? " does not point at its standard index"
                                                                     : " lists an index of a stream without chunks there"));
            return e;
        }
    }
    e.finished = true;
    e.segmentEnd = segmentEnd;
    return e;
}

// The idx1 at pos against the segment's chunks walked, flags and all.
bool Examination::legacyIndexListsPending(int64_t pos) {
    std::vector<uint8_t> block;
    constexpr size_t blockEntries = 4096;
    for (size_t i = 0; i < pending_.size(); i += blockEntries) {
        size_t n = std::min(blockEntries, pending_.size() - i);
        block.resize(n * LegacyIndexEntry::size);
        if (!r_.read(uint64_t(pos) + LegacyIndexEntry::size * i, block.data(), block.size())) {
            readFailed();
            return false;
        }
        for (size_t j = 0; j < n; ++j)
            if (!(*LegacyIndexEntry::read(std::span(block).subspan(LegacyIndexEntry::size * j)) == pending_[i + j]))
                return false;
    }
    return true;
}

bool Examination::refuseOverChunks() {
    const SegmentInfo& s = segments_.back();
    int64_t at = firstWholeChunk(r_, L_, {s.moviDataPos, {s.videoChunks, s.audioChunks}}, scanFrom_);
    if (r_.failed()) return readFailed();
    if (at < 0) return true;
    aborted_ = true;
    report_.verdict = RecoveryReport::Verdict::refused;
    report_.refusal = RecoveryReport::Refusal::damageInside;
    report_.damageAt = uint64_t(stopAt_);
    report_.chunksAfterDamageAt = uint64_t(at);
    report_.reason = "it is damaged at byte " + std::to_string(stopAt_) + " (" + stop_ +
                     "), and whole chunks of it follow from byte " + std::to_string(at) + ", which a repair would cut off";
    return false;
}

// The writer's lists as after the segment's chunks: the standard index
// lists are views of the legacy index from the segment's first entry on.
bool Examination::commitPending() {
    if (pending_.empty()) return true;
    segmentFirstEntry_ = legacy_.size();
    for (const LegacyIndexEntry& c : pending_) {
        if (!legacy_.reserveOne()) return fail("not enough memory for the index");
        legacy_.push(c);
    }
    pending_.clear();
    return true;
}

void Examination::keyFlagsFromBytes() {
    const int64_t movi = segments_.back().moviDataPos;
    std::vector<uint8_t> prefix;
    for (LegacyIndexEntry& c : pending_) {
        if (c.ckid != L_.video.chunkId || !L_.video.present) continue;
        size_t n = std::min<size_t>(c.dwChunkLength, keyFramePrefixBytes);
        prefix.resize(n);
        if (n && !r_.read(uint64_t(movi + int64_t(c.dwChunkOffset) + 8), prefix.data(), n)) return;
        bool key = codecs::keyFrameFromBytes(L_.video.handler, prefix.data(), n);
        c.dwFlags = key ? records::AVIIF_KEYFRAME : 0;
        ++report_.keyFlagsFromBytes;
    }
}

// The first MP3 buffer's average frame size, as the writer takes it. Its
// frames are the first run of audio chunks; when that run holds several
// buffers the average of the run stands in, unless its sizes settle it.
void Examination::decideMp3() {
    if (!L_.audio.present || L_.audio.formatTag != records::WaveFormat::mpegLayer3 || runChunks_ == 0) return;
    uint8_t b[4];
    if (!r_.read(uint64_t(layout_.audioBlockAlignPos), b, 4)) return;
    counts_.mp3BlockAlign = loadLE32(b);
    counts_.mp3BlockAlignSeen = true;
    counts_.mp3BlockAlign = records::mp3BlockAlign(counts_.mp3BlockAlign, runBytes_ / runChunks_);
    report_.mp3BlockAlignWritten = true;
    report_.mp3BlockAlign = counts_.mp3BlockAlign & 0xFFFF;
    report_.mp3BlockAlignEstimated = !(runSmall_ || runEqual_ || runChunks_ == 1);
}

// Files written before close raised nBlockAlign to the largest chunk:
// readers played them slower. Close raises it now (crash-cut files); a
// whole file has it mended in place.
void Examination::decideBlockAlign() {
    if (!L_.audio.present || !records::countsChunksByBlockAlign(L_.audio.formatTag) || L_.audio.sampleSize != 0)
        return;
    uint32_t largest = 0;
    legacy_.forEachBlock([&](const LegacyIndexEntry* e, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (e[i].ckid == L_.audio.chunkId) largest = std::max(largest, e[i].dwChunkLength);
    });
    counts_.largestAudioChunk = largest;
    // What the file holds, or what close wrote there before the rule.
    const uint32_t before = !whole_ && counts_.mp3BlockAlignSeen ? counts_.mp3BlockAlign & 0xFFFF : L_.audio.blockAlign;
    const uint32_t after = records::blockAlignForChunks(before, largest);
    if (counts_.mp3BlockAlignSeen) report_.mp3BlockAlign = records::blockAlignForChunks(counts_.mp3BlockAlign, largest) & 0xFFFF;
    if (after == before) return;
    report_.blockAlignFrom = uint16_t(before);
    report_.blockAlignTo = uint16_t(after);
    legacy_.forEachBlock([&](const LegacyIndexEntry* e, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (e[i].ckid == L_.audio.chunkId)
                report_.audioFramesAsRead += records::framesByBlockAlign(e[i].dwChunkLength, before);
    });
}

// Whole: the last segment ends with its indexes and the idx1 chunk, every
// size and count as close writes them.
bool Examination::checkWhole() {
    if (last_ != segments_.size() - 1 || !finalEnd_.indexesWhole) return false;
    const SegmentInfo& s = segments_[last_];
    const int64_t end = finalEnd_.indexEnd;
    uint8_t b[8];
    if (!legacyIndexInLast()) {
        if (uint64_t(end) != r_.size()) return false;
    } else if (!r_.read(uint64_t(end), b, 8) || loadLE32(b) != LegacyIndexEntry::chunkId ||
        loadLE32(b + 4) != uint32_t(LegacyIndexEntry::size * legacy_.size()) ||
        uint64_t(end) + 8 + loadLE32(b + 4) != r_.size())
        return false;
    // Its entries, flags and all, as close writes the legacy index kept.
    bool same = true;
    if (legacyIndexInLast()) {
        uint64_t at = uint64_t(end) + 8;
        std::vector<uint8_t> block;
        legacy_.forEachBlock([&](const LegacyIndexEntry* e, size_t n) {
            block.resize(n * LegacyIndexEntry::size);
            same = same && r_.read(at, block.data(), block.size());
            for (size_t i = 0; same && i < n; ++i)
                same = *LegacyIndexEntry::read(std::span(block).subspan(LegacyIndexEntry::size * i)) == e[i];
            at += block.size();
        });
    }
    if (!same) return false;
    auto u32At = [&](int64_t pos, uint32_t& v) {
        if (!r_.read(uint64_t(pos), b, 4)) return false;
        v = loadLE32(b);
        return true;
    };
    uint32_t v = 0;
    if (!u32At(s.moviDataPos - 4, v) || v != uint32_t(end - s.moviDataPos)) return false;
    if (!u32At(s.riffDataPos - 4, v) || v != uint32_t(int64_t(r_.size()) - s.riffDataPos)) return false;
    if (!u32At(L_.avihTotalFramesPos, v) || v != (layout_.audioOnly ? counts_.audioCount : counts_.videoFrames)) return false;
    if (!u32At(L_.dmlhTotalFramesPos, v) || v != counts_.videoFrames) return false;
    if (L_.video.present && (!u32At(L_.video.lengthPos, v) || v != counts_.videoFrames)) return false;
    if (L_.audio.present && (!u32At(L_.audio.lengthPos, v) || v != counts_.audioCount)) return false;
    // Each super index: in use up to the last segment with the stream's chunks.
    for (int k = 0; k < 2; ++k) {
        const StreamInfo& st = k == 0 ? L_.video : L_.audio;
        if (!st.present) continue;
        uint32_t inUse = 0;
        for (size_t i = 0; i <= last_; ++i)
            if ((k == 0 ? segments_[i].videoChunks : segments_[i].audioChunks) > 0) inUse = uint32_t(i + 1);
        if (!u32At(st.superIndexPos + int64_t(records::SuperIndex::nEntriesInUseOffset), v) || v != inUse) return false;
        uint32_t n = k == 0 ? s.videoChunks : s.audioChunks;
        if (n == 0) continue;
        records::SuperIndexEntry entry;
        if (!superIndexEntry(st, last_, entry) ||
            entry != records::SuperIndexEntry{uint64_t(finalEnd_.indexPos[k]),
                                              uint32_t(8 + StandardIndex::entryOffset(n)), k == 0 ? n : s.audioCount})
            return false;
    }
    return true;
}

bool Examination::complete(const char16_t* target) {
    ResumePoint at;
    at.layout = layout_;
    at.counts = counts_;
    if (firstLegacyIndexPos_ > 0 && !legacyIndexInLast()) {
        at.firstLegacyIndexPos = firstLegacyIndexPos_;
        for (size_t i = 0; i < size_t(segments_[0].videoChunks + segments_[0].audioChunks); ++i) {
            if (!at.firstLegacyIndex.reserveOne()) return fail("not enough memory for the index");
            at.firstLegacyIndex.push(legacy_[i]);
        }
    }
    if (legacyIndexInLast()) {
        at.legacyIndex = std::move(legacy_);
        at.segmentFirstEntry = segmentFirstEntry_;
    } else {
        // Past the first segment the writer keeps the current one's entries only.
        for (size_t i = segmentFirstEntry_; i < legacy_.size(); ++i) {
            if (!at.legacyIndex.reserveOne()) return fail("not enough memory for the index");
            at.legacyIndex.push(legacy_[i]);
        }
    }
    at.end = cut_;
    // The super index entries in use are those of the segments kept before
    // the last; the writer clears the rest, and close writes the last one's.
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < last_; ++i)
            if ((k == 0 ? segments_[i].videoChunks : segments_[i].audioChunks) > 0) at.superIndexInUse[k] = uint32_t(i + 1);
    AviWriter writer(target, std::move(at));
    if (!writer.isOpen()) return fail("cannot open the file for writing: " + common::narrow(platform::lastErrorText()));
    writer.close();
    if (writer.failed()) {
        report_.writeFailure = common::utf16ToUtf8(writer.failure());
        return fail("writing the file failed: " + report_.writeFailure);
    }
    return true;
}

}  // namespace recovery
