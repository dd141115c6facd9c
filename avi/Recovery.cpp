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
#include "avi/Recovery.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "avi/IndexEntry.h"
#include "common/LittleEndian.h"
#include "platform/Platform.h"

namespace avi {
namespace {

constexpr uint32_t deltaFrameBit = 0x80000000u;
constexpr uint16_t imaAdpcmTag = 0x0011;
// RIFF and movi sizes, and the offsets in the indexes, are 32 bits.
constexpr uint64_t maxSegmentBytes = 0xFFFFFFFFu;
// Enough for the parameter sets and SEI that come before an H.264 slice.
constexpr size_t keyFramePrefixBytes = size_t(64) << 10;
constexpr size_t copyBlockBytes = size_t(4) << 20;

std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

std::string idText(uint32_t id) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = char((id >> (8 * i)) & 0xFF);
        s.push_back(c >= 0x20 && c < 0x7F ? c : '.');
    }
    return s;
}

// Positioned reads through a window: the walk reads chunk headers in file
// order, so one window serves many of them.
class Reader {
public:
    static constexpr size_t windowBytes = size_t(256) << 10;

    ~Reader() { close(); }
    void close() {
        if (file_ != platform::invalidFile) platform::closeFile(file_);
        file_ = platform::invalidFile;
    }
    bool open(const char16_t* path) {
        file_ = platform::openExistingFile(path, false);
        if (file_ == platform::invalidFile) return false;
        int64_t n = platform::fileLength(file_);
        if (n < 0) return false;
        size_ = uint64_t(n);
        window_.reset(new uint8_t[windowBytes]);
        return true;
    }
    // False while a writer has the file open: it holds the lock.
    bool lock() { return platform::tryLockFile(file_); }
    uint64_t size() const { return size_; }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

    // False when the bytes do not all lie in the file, or reading failed.
    bool read(uint64_t pos, void* out, size_t n) {
        if (pos > size_ || n > size_ - pos) return false;
        if (pos >= windowPos_ && pos + n <= windowPos_ + windowLength_) {
            std::memcpy(out, window_.get() + (pos - windowPos_), n);
            return true;
        }
        if (n > windowBytes) return exact(pos, out, n);
        size_t want = size_t(std::min<uint64_t>(windowBytes, size_ - pos));
        windowLength_ = 0;
        if (!exact(pos, window_.get(), want)) return false;
        windowPos_ = pos;
        windowLength_ = want;
        std::memcpy(out, window_.get(), n);
        return true;
    }

private:
    bool exact(uint64_t pos, void* out, size_t n) {
        if (platform::readAt(file_, pos, out, n) == int64_t(n)) return true;
        if (!failed_) error_ = narrow(platform::lastErrorText());
        failed_ = true;
        return false;
    }

    platform::FileHandle file_ = platform::invalidFile;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t windowPos_ = 0;
    size_t windowLength_ = 0;
    bool failed_ = false;
    std::string error_;
};

struct StreamInfo {
    bool present = false;
    bool storesChunks = false;  // the writer has a chunk form for this stream
    uint32_t chunkId = 0;
    uint32_t indexId = 0;
    int64_t lengthPos = 0;      // dwLength in the stream header
    int64_t superIndexPos = 0;  // just after the indx size field
    uint32_t handler = 0;
    int32_t sampleSize = 0;
    uint16_t formatTag = 0;
    uint16_t blockAlign = 0;    // the audio format's nBlockAlign
    bool timed = false;         // dwScale and dwRate both nonzero
    int64_t formatPos = 0;      // the strf data
};

struct Layout {
    StreamInfo video, audio;
    int64_t avihTotalFramesPos = 0;
    int64_t dmlhTotalFramesPos = 0;
    int64_t moviDataPos = 0;
};

enum class Parse { ok, cutShort, notOurs, readFailed };

// The header area exactly as open() writes it; anything else is not ours.
class HeaderParser {
public:
    explicit HeaderParser(Reader& reader) : r_(reader) {}

    Parse parse(Layout& out, std::string& why) {
        run(out);
        why = why_;
        return state_;
    }

private:
    bool get(uint64_t pos, uint8_t* out, size_t n) {
        if (state_ != Parse::ok) return false;
        if (r_.read(pos, out, n)) return true;
        if (r_.failed()) {
            state_ = Parse::readFailed;
            why_ = "reading the file failed: " + r_.error();
        } else {
            state_ = Parse::cutShort;
            why_ = "its header area is cut short: the file ends at byte " + std::to_string(r_.size()) +
                   ", inside the header area";
        }
        return false;
    }
    bool expect(bool condition, const std::string& what) {
        if (state_ != Parse::ok) return false;
        if (!condition) {
            state_ = Parse::notOurs;
            why_ = "not an AVI file of this writer: " + what;
        }
        return condition;
    }
    // A header of this writer's layout with values repair cannot complete into a sound file.
    bool sound(bool condition, const std::string& what) {
        if (state_ != Parse::ok) return false;
        if (!condition) {
            state_ = Parse::notOurs;
            why_ = "not a file repair can complete: " + what;
        }
        return condition;
    }
    static bool is(const uint8_t* p, const char (&id)[5]) { return loadLE32(p) == fourcc(id); }

    void run(Layout& L) {
        uint8_t b[64];
        // A file shorter than the RIFF header is ours only if what it has matches.
        size_t first = size_t(std::min<uint64_t>(12, r_.size()));
        if (!get(0, b, first)) return;
        static const uint8_t riffAvi[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
        for (size_t i = 0; i < first; ++i)
            if ((i < 4 || i >= 8) && b[i] != riffAvi[i]) {
                expect(false, "it does not begin with RIFF 'AVI '");
                return;
            }
        if (!get(0, b, 12)) return;

        if (!get(12, b, 20) || !expect(is(b, "LIST") && is(b + 8, "hdrl"), "no hdrl list after the RIFF header") ||
            !expect(is(b + 12, "avih") && loadLE32(b + 16) == 56, "no 56-byte avih first in hdrl"))
            return;
        int64_t hdrlEnd = 20 + int64_t(loadLE32(b + 4));
        if (!get(32, b, 56)) return;
        uint32_t declaredStreams = loadLE32(b + 24);
        L.avihTotalFramesPos = 48;

        int64_t pos = 88;
        int streams = 0;
        for (;;) {
            if (!get(uint64_t(pos), b, 12) || !expect(is(b, "LIST"), "a chunk other than a list in hdrl")) return;
            if (is(b + 8, "odml")) break;
            if (!expect(is(b + 8, "strl"), "a list other than strl and odml in hdrl")) return;
            int64_t listEnd = pos + 8 + int64_t(loadLE32(b + 4));
            if (!get(uint64_t(pos + 12), b, 64) || !expect(is(b, "strh") && loadLE32(b + 4) == 56, "a strl without its 56-byte strh"))
                return;
            bool video = is(b + 8, "vids");
            if (!expect(video || is(b + 8, "auds"), "a stream that is neither vids nor auds") ||
                !expect(video ? !L.video.present && !L.audio.present : !L.audio.present,
                        "streams other than one video and one audio stream, video first"))
                return;
            StreamInfo& s = video ? L.video : L.audio;
            s.present = true;
            // b holds "strh", its size and the 56 bytes of the header.
            s.handler = loadLE32(b + 8 + 4);
            s.sampleSize = int32_t(loadLE32(b + 8 + 44));
            s.timed = loadLE32(b + 8 + 20) != 0 && loadLE32(b + 8 + 24) != 0;
            s.lengthPos = pos + 20 + 32;
            int64_t strf = pos + 12 + 64;
            if (!get(uint64_t(strf), b, 8) || !expect(is(b, "strf"), "a strh not followed by strf")) return;
            uint32_t formatSize = loadLE32(b + 4);
            s.formatPos = strf + 8;
            if (!video) {
                if (!expect(formatSize >= 16, "an audio format block of " + std::to_string(formatSize) + " bytes") ||
                    !get(uint64_t(s.formatPos), b, 14))
                    return;
                s.formatTag = uint16_t(loadLE16(b));
                s.blockAlign = uint16_t(loadLE16(b + 12));
            }
            int64_t indx = s.formatPos + int64_t(formatSize) + int64_t(formatSize & 1);
            if (!get(uint64_t(indx), b, 32) ||
                !expect(is(b, "indx") && loadLE32(b + 4) == 24 + 16 * superIndexEntries,
                        "a stream without the super index this writer reserves") ||
                !expect(loadLE16(b + 8) == 4 && b[10] == 0 && b[11] == 0, "a super index of another kind"))
                return;
            s.superIndexPos = indx + 8;
            if (!expect(s.superIndexPos + 24 + 16 * superIndexEntries == listEnd, "a strl with more than strh, strf and indx"))
                return;
            pos = listEnd;
            ++streams;
            chunkIdOfSuperIndex_[video ? 0 : 1] = loadLE32(b + 16);
        }
        if (!get(uint64_t(pos), b, 20) ||
            !expect(loadLE32(b + 4) == 260 && is(b + 12, "dmlh") && loadLE32(b + 16) == 248, "an odml list of another size") ||
            !expect(pos + 268 == hdrlEnd, "hdrl does not end with the odml list"))
            return;
        L.dmlhTotalFramesPos = pos + 20;
        if (!get(uint64_t(hdrlEnd), b, 12) || !expect(is(b, "LIST") && is(b + 8, "movi"), "no movi list after hdrl"))
            return;
        L.moviDataPos = hdrlEnd + 8;
        if (!expect(declaredStreams == uint32_t(streams), "avih counts another number of streams")) return;

        // Stream numbers as the writer gives them: video 0, audio 0 or 1.
        if (L.video.present) {
            L.video.chunkId = fourcc("00dc");
            L.video.indexId = fourcc("ix00");
            L.video.storesChunks = true;
            if (!expect(chunkIdOfSuperIndex_[0] == L.video.chunkId, "a video super index for other chunks")) return;
        }
        if (L.audio.present) {
            L.audio.chunkId = L.video.present ? fourcc("01wb") : fourcc("00wb");
            L.audio.indexId = L.video.present ? fourcc("ix01") : fourcc("ix00");
            if (!expect(chunkIdOfSuperIndex_[1] == L.audio.chunkId, "an audio super index for other chunks")) return;
            // Formats without a chunk form (and PCM without a block size) store nothing.
            uint16_t tag = L.audio.formatTag;
            L.audio.storesChunks = tag == 0x0055 || tag == 0x0011 || tag == 0x2000 || (tag == 1 && L.audio.sampleSize > 0);
        }
        // The headers are kept as they are, and a stream without a rate
        // cannot be timed: the completed file would fail the check.
        for (const StreamInfo* st : {&L.video, &L.audio})
            if (st->present && !sound(st->timed, std::string("the ") + (st == &L.video ? "video" : "audio") +
                                                     " stream header has a zero dwScale or dwRate"))
                return;
    }

    Reader& r_;
    Parse state_ = Parse::ok;
    std::string why_;
    uint32_t chunkIdOfSuperIndex_[2] = {};
};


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
    int64_t indexPos[2] = {};   // video, audio
    bool finished = false;      // sizes patched and the next segment begun
    std::string stop;           // why it is not finished
};

enum class Kind { h264, mpeg4, mpeg12, ffv1, other };

Kind kindOf(uint32_t handler) {
    for (const char* id : {"H264", "h264", "X264", "x264", "AVC1", "avc1"})
        if (handler == loadLE32(reinterpret_cast<const uint8_t*>(id))) return Kind::h264;
    for (const char* id : {"XVID", "xvid", "DX50", "DIVX", "divx", "FMP4", "fmp4", "MP4V", "mp4v", "M4S2"})
        if (handler == loadLE32(reinterpret_cast<const uint8_t*>(id))) return Kind::mpeg4;
    for (const char* id : {"mpg1", "mpg2", "MPG1", "MPG2"})
        if (handler == loadLE32(reinterpret_cast<const uint8_t*>(id))) return Kind::mpeg12;
    if (handler == fourcc("FFV1")) return Kind::ffv1;
    return Kind::other;
}

class Examination {
public:
    Examination(Reader& reader, const Layout& layout, RecoveryReport& report)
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
    void keyFlagsFromBytes();
    bool checkWhole();
    void decideMp3();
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
    void noteAudio(uint32_t size);
    void endRun() {
        if (runChunks_ > 0) runOver_ = true;
    }
    // As readers count a chunk: IMA ADPCM in blocks, a stream with a sample
    // size in samples, any other chunk as one. The writer counts the same.
    uint32_t audioUnits(uint32_t size) const {
        if (L_.audio.formatTag == imaAdpcmTag) return L_.audio.blockAlign ? size / L_.audio.blockAlign : 0;
        return L_.audio.sampleSize != 0 ? size / uint32_t(L_.audio.sampleSize) : 1;
    }
    std::string notAChunk(uint32_t id) const {
        return "bytes that are not a chunk of this file ('" + idText(id) + "')";
    }

    Reader& r_;
    const Layout& L_;
    RecoveryReport& report_;
    AviWriter w_;
    std::vector<SegmentInfo> segments_;
    std::vector<AVIINDEXENTRY> pending_;  // the media chunks of the segment being walked
    SegmentEnd finalEnd_;                 // of the last segment walked
    std::string stop_;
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

void Examination::noteAudio(uint32_t size) {
    if (runOver_) return;
    if (runChunks_ == 0) runFirst_ = size;
    runEqual_ = runEqual_ && size == runFirst_;
    runSmall_ = runSmall_ && size <= 1152;
    runBytes_ += size;
    ++runChunks_;
}

bool Examination::run() {
    if (!walk()) return false;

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
    // Close adds the segment's standard indexes and idx1 behind the cut.
    uint64_t riffBytes = uint64_t(cut_ - s.riffDataPos) + 8 + 16 * uint64_t(w_.legacyIndex.size());
    for (uint32_t n : {s.videoChunks, s.audioChunks})
        if (n) riffBytes += 32 + 8 * uint64_t(n);
    if (riffBytes > maxSegmentBytes)
        return refuse("segment " + std::to_string(last_ + 1) +
                      " would end past 4 GiB once closed, more than its 32-bit sizes can tell");
    w_.audioOnly = L_.video.present ? 0 : 1;
    w_.riffCount = int32_t(last_ + 1);
    w_.riffDataPos = s.riffDataPos;
    w_.moviDataPos = s.moviDataPos;
    w_.segmentAudioCount = s.audioCount;
    w_.videoFrameCount = 0;
    w_.audioChunkCount = 0;
    for (size_t i = 0; i <= last_; ++i) {
        w_.videoFrameCount += segments_[i].videoChunks;
        w_.audioChunkCount += segments_[i].audioCount;
        report_.audioChunks += segments_[i].audioChunks;
    }
    w_.videoSuperIndexPos = L_.video.superIndexPos;
    w_.audioSuperIndexPos = L_.audio.superIndexPos;
    w_.avihTotalFramesPos = L_.avihTotalFramesPos;
    w_.videoLengthPos = L_.video.lengthPos;
    w_.dmlhTotalFramesPos = L_.dmlhTotalFramesPos;
    w_.audioLengthPos = L_.audio.lengthPos;
    w_.audioBlockAlignPos = L_.audio.present ? L_.audio.formatPos + 12 : 0;
    decideMp3();
    if (r_.failed()) return readFailed();

    report_.segments = int(last_ + 1);
    report_.finishedSegments = int(last_);
    report_.droppedSegments = int(walked - 1 - last_);
    report_.videoFrames = w_.videoFrameCount;
    report_.audioCount = w_.audioChunkCount;
    report_.keptBytes = uint64_t(cut_);
    for (size_t i = 0; i < w_.legacyIndex.size(); ++i)
        if (w_.legacyIndex[i].ckid() == L_.video.chunkId && (w_.legacyIndex[i].dwFlags() & AVIIF_KEYFRAME))
            ++report_.keyFrames;
    report_.reason = stop_;
    if (report_.droppedSegments > 0)
        report_.reason = std::to_string(report_.droppedSegments) + " segment" +
                         (report_.droppedSegments > 1 ? "s" : "") + " begun after the last whole chunk, then " + stop_;

    whole_ = checkWhole();
    if (r_.failed()) return readFailed();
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
            if (audio && L_.audio.formatTag == imaAdpcmTag &&
                (bytes == 0 || L_.audio.blockAlign == 0 || bytes % L_.audio.blockAlign != 0))
                return refuse("an IMA ADPCM chunk of " + std::to_string(bytes) + " bytes at offset " +
                              std::to_string(pos) + ", not a whole number of its " +
                              std::to_string(L_.audio.blockAlign) + "-byte blocks");
            uint64_t end = uint64_t(pos) + 8 + bytes + (bytes & 1);
            if (end - uint64_t(s.riffDataPos) > maxSegmentBytes)
                return refuse("segment " + std::to_string(segments_.size()) +
                              " runs past 4 GiB, more than its 32-bit sizes can tell");
            if (end > size) {
                stop_ = "a " + idText(id) + " chunk of " + std::to_string(bytes) + " bytes cut short after " +
                        std::to_string(size - uint64_t(pos) - 8) + " of them";
                return true;
            }
            uint32_t off = static_cast<uint32_t>(pos - s.moviDataPos);
            try {
                pending_.push_back(AVIINDEXENTRY::make(id, AVIIF_KEYFRAME, off, bytes));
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
            return true;
        }
        if (!commitPending()) return false;
        endRun();  // a buffer never spans a segment switch
        segments_.push_back({e.indexEnd + 8, e.indexEnd + 20, e.indexEnd + 24});
        pos = e.indexEnd + 24;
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
        uint8_t hd[32];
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
            return e;
        }
        uint32_t n = counts[k];
        if (loadLE32(hd + 4) != 24 + 8 * n || loadLE16(hd + 8) != 2 || hd[10] != 0 || hd[11] != 1 ||
            loadLE32(hd + 12) != n || loadLE32(hd + 16) != st->chunkId ||
            loadLE64(hd + 20) != uint64_t(s.moviDataPos) || loadLE32(hd + 28) != 0) {
            refuse("the " + idText(id) + " index of " + which + " does not list its chunks");
            return e;
        }
        if (uint64_t(q) + 32 + 8 * uint64_t(n) > r_.size()) {
            e.stop = "the standard indexes of " + which + ", cut short";
            return e;
        }
        // Entries in blocks, against the chunks walked, in order.
        uint8_t block[8 * 4096];
        size_t next = 0;
        uint32_t done = 0;
        while (done < n) {
            uint32_t batch = std::min<uint32_t>(n - done, 4096);
            if (!r_.read(uint64_t(q) + 32 + 8 * uint64_t(done), block, 8 * size_t(batch))) {
                readFailed();
                return e;
            }
            for (uint32_t i = 0; i < batch; ++i) {
                while (pending_[next].ckid() != st->chunkId) ++next;
                const AVIINDEXENTRY& c = pending_[next++];
                uint32_t offset = loadLE32(block + 8 * i), sz = loadLE32(block + 8 * i + 4);
                bool delta = (sz & deltaFrameBit) != 0;
                if (offset != c.dwChunkOffset() + 8 || (sz & ~deltaFrameBit) != (c.dwChunkLength() & ~deltaFrameBit) ||
                    (k == 1 && delta)) {
                    refuse("the " + idText(id) + " index of " + which + " does not list its chunks");
                    return e;
                }
                if (k == 0) keyFlags.push_back(delta ? 0 : AVIIF_KEYFRAME);
            }
            done += batch;
        }
        e.indexPos[k] = q;
        q += 32 + 8 * int64_t(n);
    }
    // The flags the host gave are in the video index: they win over the bytes.
    size_t v = 0;
    for (AVIINDEXENTRY& c : pending_)
        if (c.ckid() == L_.video.chunkId && v < keyFlags.size())
            c = AVIINDEXENTRY::make(c.ckid(), keyFlags[v++], c.dwChunkOffset(), c.dwChunkLength());
    e.indexesWhole = true;
    e.indexEnd = q;

    uint8_t nx[24];
    if (!r_.read(uint64_t(q), nx, sizeof nx)) {
        if (r_.failed()) readFailed();
        e.stop = "the end of " + which + " (its indexes whole), with no segment after it";
        return e;
    }
    if (loadLE32(nx) != fourcc("RIFF") || loadLE32(nx + 8) != fourcc("AVIX") || loadLE32(nx + 12) != fourcc("LIST") ||
        loadLE32(nx + 20) != fourcc("movi")) {
        e.stop = "the end of " + which + ", then " + notAChunk(loadLE32(nx));
        return e;
    }
    // The next segment has begun, so every patch of this one reached the file before it.
    uint8_t sz[4];
    uint32_t moviSize = 0, riffSize = 0;
    if (r_.read(uint64_t(s.moviDataPos - 4), sz, 4)) moviSize = loadLE32(sz);
    if (r_.read(uint64_t(s.riffDataPos - 4), sz, 4)) riffSize = loadLE32(sz);
    if (uint64_t(q - s.riffDataPos) > maxSegmentBytes) {
        refuse(which + " runs past 4 GiB, more than its 32-bit sizes can tell");
        return e;
    }
    if (moviSize != uint32_t(q - s.moviDataPos) || riffSize != uint32_t(q - s.riffDataPos)) {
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
        uint8_t entry[16];
        if (!r_.read(uint64_t(st.superIndexPos + 24 + 16 * int64_t(segment - 1)), entry, 16)) {
            readFailed();
            return e;
        }
        bool empty = loadLE64(entry) == 0 && loadLE64(entry + 8) == 0;
        if (!streams[k] ? !empty
                        : loadLE64(entry) != uint64_t(e.indexPos[k]) || loadLE32(entry + 8) != 32 + 8 * counts[k] ||
                              loadLE32(entry + 12) != durations[k]) {
            refuse("the super index entry of " + which + (streams[k] ? " does not point at its standard index"
                                                                     : " lists an index of a stream without chunks there"));
            return e;
        }
    }
    e.finished = true;
    return e;
}

// The writer's lists as after the segment's chunks: the standard index
// lists are views of the legacy index from the segment's first entry on.
bool Examination::commitPending() {
    if (pending_.empty()) return true;
    w_.videoStdIndex.clear();
    w_.audioStdIndex.clear();
    for (const AVIINDEXENTRY& c : pending_) {
        if (!w_.legacyIndex.reserveOne()) return fail("not enough memory for the index");
        w_.legacyIndex.push(c);
        if (c.ckid() == L_.video.chunkId && L_.video.present)
            w_.videoStdIndex.added();
        else
            w_.audioStdIndex.added();
    }
    pending_.clear();
    return true;
}

void Examination::keyFlagsFromBytes() {
    const int64_t movi = segments_.back().moviDataPos;
    std::vector<uint8_t> prefix;
    for (AVIINDEXENTRY& c : pending_) {
        if (c.ckid() != L_.video.chunkId || !L_.video.present) continue;
        size_t n = std::min<size_t>(c.dwChunkLength(), keyFramePrefixBytes);
        prefix.resize(n);
        if (n && !r_.read(uint64_t(movi + int64_t(c.dwChunkOffset()) + 8), prefix.data(), n)) return;
        bool key = keyFrameFromBytes(L_.video.handler, prefix.data(), n);
        c = AVIINDEXENTRY::make(c.ckid(), key ? AVIIF_KEYFRAME : 0, c.dwChunkOffset(), c.dwChunkLength());
        ++report_.keyFlagsFromBytes;
    }
}

// The first MP3 buffer's average frame size, as the writer takes it. Its
// frames are the first run of audio chunks; when that run holds several
// buffers the average of the run stands in, unless its sizes settle it.
void Examination::decideMp3() {
    if (!L_.audio.present || L_.audio.formatTag != 0x0055 || runChunks_ == 0) return;
    uint8_t b[4];
    if (!r_.read(uint64_t(w_.audioBlockAlignPos), b, 4)) return;
    w_.mp3BlockAlign = loadLE32(b);
    w_.mp3BlockAlignSeen = true;
    uint64_t q = runBytes_ / runChunks_;
    if (q > 1152) w_.mp3BlockAlign = uint32_t(q);
    report_.mp3BlockAlignWritten = true;
    report_.mp3BlockAlign = w_.mp3BlockAlign & 0xFFFF;
    report_.mp3BlockAlignEstimated = !(runSmall_ || runEqual_ || runChunks_ == 1);
}

// Whole: the last segment ends with its indexes and the idx1 chunk, every
// size and count as close writes them.
bool Examination::checkWhole() {
    if (last_ != segments_.size() - 1 || !finalEnd_.indexesWhole) return false;
    const SegmentInfo& s = segments_[last_];
    const int64_t end = finalEnd_.indexEnd;
    uint8_t b[16];
    if (!r_.read(uint64_t(end), b, 8) || loadLE32(b) != fourcc("idx1") ||
        loadLE32(b + 4) != uint32_t(16 * w_.legacyIndex.size()) ||
        uint64_t(end) + 8 + loadLE32(b + 4) != r_.size())
        return false;
    // Its entries, flags and all, as close writes the legacy index kept.
    bool same = true;
    uint64_t at = uint64_t(end) + 8;
    std::vector<uint8_t> block;
    w_.legacyIndex.forEachBlock([&](const AVIINDEXENTRY* e, size_t n) {
        block.resize(n * sizeof *e);
        same = same && r_.read(at, block.data(), block.size()) && std::memcmp(block.data(), e, block.size()) == 0;
        at += block.size();
    });
    if (!same) return false;
    auto u32At = [&](int64_t pos, uint32_t& v) {
        if (!r_.read(uint64_t(pos), b, 4)) return false;
        v = loadLE32(b);
        return true;
    };
    uint32_t v = 0;
    if (!u32At(s.moviDataPos - 4, v) || v != uint32_t(end - s.moviDataPos)) return false;
    if (!u32At(s.riffDataPos - 4, v) || v != uint32_t(int64_t(r_.size()) - s.riffDataPos)) return false;
    if (!u32At(L_.avihTotalFramesPos, v) || v != (w_.audioOnly ? w_.audioChunkCount : w_.videoFrameCount)) return false;
    if (!u32At(L_.dmlhTotalFramesPos, v) || v != w_.videoFrameCount) return false;
    if (L_.video.present && (!u32At(L_.video.lengthPos, v) || v != w_.videoFrameCount)) return false;
    if (L_.audio.present && (!u32At(L_.audio.lengthPos, v) || v != w_.audioChunkCount)) return false;
    // Each super index: in use up to the last segment with the stream's chunks.
    for (int k = 0; k < 2; ++k) {
        const StreamInfo& st = k == 0 ? L_.video : L_.audio;
        if (!st.present) continue;
        uint32_t inUse = 0;
        for (size_t i = 0; i <= last_; ++i)
            if ((k == 0 ? segments_[i].videoChunks : segments_[i].audioChunks) > 0) inUse = uint32_t(i + 1);
        if (!u32At(st.superIndexPos + 4, v) || v != inUse) return false;
        uint32_t n = k == 0 ? s.videoChunks : s.audioChunks;
        if (n == 0) continue;
        if (!r_.read(uint64_t(st.superIndexPos + 24 + 16 * int64_t(last_)), b, 16) ||
            loadLE64(b) != uint64_t(finalEnd_.indexPos[k]) || loadLE32(b + 4 + 4) != 32 + 8 * n ||
            loadLE32(b + 12) != (k == 0 ? n : s.audioCount))
            return false;
    }
    return true;
}

bool Examination::complete(const char16_t* target) {
    if (!w_.file.openExisting(target, cut_)) return fail("cannot open the file for writing: " + narrow(platform::lastErrorText()));
    // Super index entries from beyond the cut go: close writes the last
    // segment's own, and the counts in use are those of the segments kept.
    static const uint8_t zeros[16 * superIndexEntries] = {};
    for (int k = 0; k < 2; ++k) {
        const StreamInfo& st = k == 0 ? L_.video : L_.audio;
        if (!st.present) continue;
        uint32_t inUse = 0;
        for (size_t i = 0; i < last_; ++i)
            if ((k == 0 ? segments_[i].videoChunks : segments_[i].audioChunks) > 0) inUse = uint32_t(i + 1);
        w_.file.seek(st.superIndexPos + 4);
        w_.writeU32(inUse);
        w_.file.seek(st.superIndexPos + 24 + 16 * int64_t(last_));
        w_.file.write(zeros, 16 * (superIndexEntries - last_));
    }
    w_.file.seek(cut_);
    w_.close();
    if (w_.file.failed()) return fail("writing the file failed; see the log");
    return true;
}

}  // namespace

bool keyFrameFromBytes(uint32_t handler, const uint8_t* p, size_t n) {
    if (n == 0) return false;
    auto startCode = [&](size_t i) { return i + 3 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1; };
    switch (kindOf(handler)) {
        case Kind::h264: {
            // The first slice tells: IDR (5) or not (1 to 4).
            if (startCode(0) || (p[0] == 0 && startCode(1))) {
                for (size_t i = 0; i + 3 < n; ++i)
                    if (startCode(i)) {
                        unsigned type = p[i + 3] & 0x1F;
                        if (type >= 1 && type <= 5) return type == 5;
                        i += 2;
                    }
                return false;
            }
            // Length-prefixed units.
            for (size_t i = 0; i + 5 <= n;) {
                uint32_t length = uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3];
                unsigned type = p[i + 4] & 0x1F;
                if (type >= 1 && type <= 5) return type == 5;
                if (length == 0 || length > n - i - 4) break;
                i += 4 + size_t(length);
            }
            return false;
        }
        case Kind::mpeg4:
            for (size_t i = 0; i + 4 < n; ++i)
                if (startCode(i) && p[i + 3] == 0xB6) return (p[i + 4] >> 6) == 0;  // vop_coding_type I
            return false;
        case Kind::mpeg12:
            for (size_t i = 0; i + 5 < n; ++i)
                if (startCode(i) && p[i + 3] == 0x00) return ((p[i + 5] >> 3) & 7) == 1;  // picture_coding_type I
            return false;
        case Kind::ffv1:
            // The first symbol, coded with a state of one half: the range
            // coder's first 16 bits decide it.
            return n >= 2 && (uint32_t(p[0]) << 8 | p[1]) >= 0x7F80;
        case Kind::other: return true;
    }
    return true;
}

namespace {

// The examination, with the reader open; the report is filled in.
struct Prepared {
    Reader reader;
    Layout layout;
    std::unique_ptr<Examination> exam;
};

bool prepare(const char16_t* path, Prepared& p, RecoveryReport& report) {
    report = RecoveryReport{};
    if (!p.reader.open(path)) {
        report.verdict = RecoveryReport::Verdict::failed;
        report.reason = "cannot open the file: " + narrow(platform::lastErrorText());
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

namespace fs = std::filesystem;

// A name std::filesystem cannot convert names no file here.
bool toPath(const char16_t* name, fs::path& out) {
    try {
        out = fs::path(std::u16string(name));
        return true;
    } catch (...) {
        return false;
    }
}

// The same file under both names: device and file number, links followed.
bool sameFile(const char16_t* a, const char16_t* b) {
    fs::path pa, pb;
    std::error_code ec;
    return toPath(a, pa) && toPath(b, pb) && fs::equivalent(pa, pb, ec);
}

// Anything at the name, a dangling link too.
bool taken(const char16_t* name) {
    fs::path p;
    std::error_code ec;
    if (!toPath(name, p)) return false;
    fs::file_status st = fs::symlink_status(p, ec);
    return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// A new file ".NAME.XXXXXX.part" beside target, created exclusively.
platform::FileHandle createBeside(const char16_t* target, std::u16string& name, std::string& why) {
    std::u16string t(target);
#ifdef _WIN32
    size_t slash = t.find_last_of(u"/\\");
#else
    size_t slash = t.rfind(u'/');
#endif
    std::u16string folder = slash == std::u16string::npos ? u"" : t.substr(0, slash + 1);
    std::u16string base = slash == std::u16string::npos ? t : t.substr(slash + 1);
    // The name stays within the system's limit, and valid UTF-16.
    if (base.size() > 120) base.resize(base[119] >= 0xD800 && base[119] <= 0xDBFF ? 119 : 120);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + u"." + base + u".";
        for (int i = 0; i < 6; ++i) name.push_back(char16_t(letters[pick() % (sizeof letters - 1)]));
        name += u".part";
        if (taken(name.c_str())) continue;
        platform::FileHandle f = platform::createFile(name.c_str());
        if (f != platform::invalidFile) return f;
        if (!taken(name.c_str())) {
            why = "cannot create the new file: " + narrow(platform::lastCreateFailure());
            return platform::invalidFile;
        }
    }
    why = "cannot create the new file: no free temporary name beside it";
    return platform::invalidFile;
}

// The first bytes of one file into the new file out.
bool copyPrefix(const char16_t* from, platform::FileHandle out, uint64_t bytes, std::string& why) {
    platform::FileHandle in = platform::openExistingFile(from, false);
    if (in == platform::invalidFile) {
        why = "cannot open the file: " + narrow(platform::lastErrorText());
        platform::closeFile(out);
        return false;
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[copyBlockBytes]);
    bool ok = true;
    for (uint64_t at = 0; ok && at < bytes;) {
        size_t n = size_t(std::min<uint64_t>(copyBlockBytes, bytes - at));
        int64_t got = platform::readAt(in, at, block.get(), n);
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
    if (!platform::closeFile(out) && ok) {
        why = "writing the new file failed: " + narrow(platform::lastErrorText());
        ok = false;
    }
    return ok;
}

// The finished new file onto its name: over what is there with replace,
// else only while nothing is (a link does not replace).
bool moveInto(const std::u16string& from, const char16_t* to, bool replace, std::string& why) {
    fs::path a, b;
    if (!toPath(from.c_str(), a) || !toPath(to, b)) {
        why = "the name of the new file is not valid UTF-16";
        return false;
    }
    std::error_code ec;
    if (replace) {
        fs::rename(a, b, ec);
    } else {
        fs::create_hard_link(a, b, ec);
        if (!ec) {
            fs::remove(a, ec);
            return true;
        }
        if (ec != std::errc::file_exists && !taken(to)) {
            // A file system without hard links: rename, as nothing is there.
            ec.clear();
            fs::rename(a, b, ec);
        }
    }
    if (!ec) return true;
    why = ec == std::errc::file_exists ? "the new file appeared while the repair ran; it was left as it was"
                                       : "cannot rename the new file into place: " + ec.message();
    return false;
}

int64_t lengthOf(const char16_t* path) {
    platform::FileHandle f = platform::openExistingFile(path, false);
    if (f == platform::invalidFile) return -1;
    int64_t n = platform::fileLength(f);
    platform::closeFile(f);
    return n;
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
    if (f == platform::invalidFile) return failed("cannot open the file for writing: " + narrow(platform::lastErrorText()));
    bool cutOk = platform::setFileLength(f, uint64_t(p.exam->cut()));
    std::string error = cutOk ? "" : narrow(platform::lastErrorText());
    platform::closeFile(f);
    if (!cutOk) return failed("cannot cut the file: " + error);
    if (!p.exam->complete(path)) return report;
    int64_t n = lengthOf(path);
    report.resultBytes = n < 0 ? 0 : uint64_t(n);
    return report;
}

}  // namespace avi
