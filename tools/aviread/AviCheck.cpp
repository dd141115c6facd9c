// The structural check: sizes (from the walk), then every index entry
// against the chunk it points at, then the header totals against the chunks.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "AviRead.h"
#include "FileWindow.h"
#include "Problems.h"
#include "common/Fourcc.h"
#include "records/WriterRules.h"

namespace aviread {
namespace {

using common::fourcc;

// chunks is held against frame counts and index entry counts, units against audio lengths. The
// audio message calls the units samples when dwSampleSize is set and chunks when it is 0.
struct StreamTotals {
    uint64_t chunks = 0;
    uint64_t units = 0;
};

// The low 16 bits of an id are its first two characters, where a media chunk such as 00dc carries
// its stream number. An id that starts with ix is an index and must not count as media, or each
// segment would seem to hold one chunk more than its index lists.
bool isMediaChunk(uint32_t id, size_t stream) { return streamNumber(id) == int(stream) && (id & 0xFFFF) != (fourcc("ix00") & 0xFFFF); }

// Chunks of one stream in one segment.
StreamTotals streamTotals(const Segment& segment, size_t stream) {
    // One stream can have chunks under several ids that share its number, so the tallies of all
    // matching ids are added up. A stream with no chunks in the segment gives zeros, which callers
    // take as a valid count.
    StreamTotals t;
    for (auto& [id, tally] : segment.chunks) {
        if (!isMediaChunk(id, stream)) continue;
        t.chunks += tally.chunks;
        t.units += tally.units;
    }
    return t;
}

// Compares the result of the walk (file_) with the bytes on disk (window_) and puts each
// disagreement into problems_. Nothing is repaired and no check stops the ones after it. The three
// members are references, so the caller must keep file, window and collector alive while run()
// works, and the window must already be open.
class Checker {
public:
    Checker(const AviFile& file, FileWindow& window, Problems& problems)
        : file_(file), window_(window), problems_(problems) {}

    // The order here is the order of the reported sentences. An early return inside one check ends
    // only that check: a file without avih still has its indexes examined.
    void run() {
        checkHeaders();
        for (size_t s = 0; s < file_.streams.size(); ++s) checkSuperIndex(s);
        for (size_t k = 0; k < file_.segments.size(); ++k)
            for (auto& x : file_.segments[k].standardIndexes) checkStandardIndex(k, x);
        checkLegacyIndex();
    }

private:
    // True when a chunk with this id and length stands at pos, inside the
    // movi list of segment k.
    bool chunkAt(size_t k, uint64_t pos, uint32_t wantId, uint32_t wantSize, const std::string& kind,
                 const std::string& who) {
        // moviPos is where the movi fourcc stands, so the first chunk can start 4 bytes later, and
        // the 8-byte chunk header must end by moviEnd(). With moviPos 2048 and an end at 10000,
        // positions 2052 to 9992 pass. Only the header is held to the list here, not the data
        // behind it.
        const Segment& segment = file_.segments[k];
        if (pos < segment.moviPos + 4 || pos + 8 > segment.moviEnd()) {
            problems_.add(kind, At{"index-entry-outside-movi", pos}, "%s points at offset %" PRIu64 ", outside the movi list of segment %zu", who.c_str(),
                          pos, k);
            return false;
        }
        // Id and length are read from the file again, not taken from the walk's tallies, which
        // hold counts per id and no positions.
        uint32_t id = 0, size = 0;
        if (!window_.readU32(pos, id) || !window_.readU32(pos + 4, size)) {
            problems_.add(kind, At{"index-entry-past-end", pos}, "%s points at offset %" PRIu64 ", past the end of the file", who.c_str(), pos);
            return false;
        }
        // Both must match. An entry that finds the right id with another length is as wrong as one
        // that lands in the middle of a chunk.
        if (id != wantId || size != wantSize) {
            problems_.add(kind, At{"index-entry-mismatch", pos}, "%s points at offset %" PRIu64 " for '%s' of %u bytes, but finds '%s' of %u bytes",
                          who.c_str(), pos, fourccText(wantId).c_str(), wantSize, fourccText(id).c_str(), size);
            return false;
        }
        return true;
    }

    void checkHeaders() {
        // Without avih the stream headers are not examined either: the return skips the whole loop
        // below as well as the totals.
        if (!file_.hasAvih) {
            problems_.add("the headers", At{"no-avih"}, "the file has no avih main header");
            return;
        }
        if (file_.avih.dwStreams != file_.streams.size())
            problems_.add("the headers", At{"avih-streams"}, "avih dwStreams is %u, but hdrl holds %zu stream lists", file_.avih.dwStreams,
                          file_.streams.size());
        // -1 means no such stream yet. The first video stream, or failing that the first audio
        // stream, stands for the file in the totals below. A stream that lacks strh or strf is
        // passed over before it can be chosen, since its type and length cannot be relied on.
        int firstVideo = -1, firstAudio = -1;
        for (size_t s = 0; s < file_.streams.size(); ++s) {
            const Stream& stream = file_.streams[s];
            if (!stream.hasStrh || !stream.hasStrf) {
                problems_.add("the headers", At{"stream-lacks-header"}, "stream %zu lacks its %s", s, stream.hasStrh ? "strf" : "strh");
                continue;
            }
            // The rate is dwRate / dwScale; avih's dwMicroSecPerFrame may be 0 (audio-only files).
            if (stream.strh.dwScale == 0 || stream.strh.dwRate == 0)
                problems_.add("the headers", At{"stream-rate-zero"}, "strh of stream %zu has dwScale %u and dwRate %u: a zero gives it no rate", s,
                              stream.strh.dwScale, stream.strh.dwRate);
            // dwLength describes the stream over the whole file, so the totals of every RIFF
            // segment are added before the comparison, not just those of the first.
            StreamTotals t;
            for (auto& segment : file_.segments) {
                StreamTotals u = streamTotals(segment, s);
                t.chunks += u.chunks;
                t.units += u.units;
            }
            if (stream.isVideo()) {
                if (firstVideo < 0) firstVideo = int(s);
                if (stream.strh.dwLength != t.chunks)
                    problems_.add("the headers", At{"video-length"}, "strh dwLength of video stream %zu is %u, but the file holds %" PRIu64 " frames",
                                  s, stream.strh.dwLength, t.chunks);
            } else if (stream.isAudio()) {
                if (firstAudio < 0) firstAudio = int(s);
                checkAudioTiming(s, stream);
                // Audio is compared by units and video by chunks, because an audio chunk can hold
                // many samples while a video chunk is one frame.
                if (stream.strh.dwLength != t.units)
                    problems_.add("the headers", At{"audio-length"},
                                  "strh dwLength of audio stream %zu is %u, but its chunks hold %" PRIu64 " %s", s,
                                  stream.strh.dwLength, t.units, stream.strh.dwSampleSize ? "samples" : "chunks");
            }
        }
        // Stays 0 when there is no video stream. The dmlh check below relies on that: in an
        // audio-only file dmlh must say 0 frames, while avih is held to the audio units.
        uint64_t videoFrames = 0;
        if (firstVideo >= 0)
            for (auto& segment : file_.segments) videoFrames += streamTotals(segment, size_t(firstVideo)).chunks;
        // Without video, the main header counts the audio stream's units.
        uint64_t expected = videoFrames;
        if (firstVideo < 0 && firstAudio >= 0)
            for (auto& segment : file_.segments) expected += streamTotals(segment, size_t(firstAudio)).units;
        // Past the first RIFF, avih may count the file's frames or, as OpenDML
        // has it, those of the first RIFF, which AVI 1.0 readers read.
        uint64_t firstRiff = 0;
        if (firstVideo >= 0) firstRiff = streamTotals(file_.segments[0], size_t(firstVideo)).chunks;
        else if (firstAudio >= 0) firstRiff = streamTotals(file_.segments[0], size_t(firstAudio)).units;
        // With 60 frames, 20 of them in the first of three segments, both 60 and 20 are accepted.
        // In a file of one segment only the full count passes.
        if (file_.avih.dwTotalFrames != expected && (file_.segments.size() < 2 || file_.avih.dwTotalFrames != firstRiff))
            problems_.add("the headers", At{"avih-total-frames"}, "avih dwTotalFrames is %u, but the file holds %" PRIu64 " %s",
                          file_.avih.dwTotalFrames, expected, firstVideo >= 0 ? "video frames" : "audio units");
        if (file_.hasDmlh && file_.dmlh.dwTotalFrames != videoFrames)
            problems_.add("the headers", At{"dmlh-total-frames"}, "dmlh dwTotalFrames is %u, but the file holds %" PRIu64 " video frames",
                          file_.dmlh.dwTotalFrames, videoFrames);
        if (file_.segments.size() > 1 && !file_.hasDmlh)
            problems_.add("the headers", At{"no-dmlh"}, "the file has %zu RIFF segments but no dmlh header", file_.segments.size());
    }

    // A chunk larger than nBlockAlign counts as several frames for readers.
    void checkAudioTiming(size_t s, const Stream& stream) {
        // Without a parsed audio format there is no nBlockAlign to compare with, so the stream is
        // left alone.
        if (!stream.audio) return;
        uint32_t largest = 0;
        uint64_t chunks = 0, framesAsRead = 0;
        for (auto& segment : file_.segments)
            for (auto& [id, tally] : segment.chunks) {
                // The largest chunk decides whether the alignment is too small, while the two sums
                // give the size of the effect: chunks is what was stored, framesAsRead what a
                // reader would count.
                if (!isMediaChunk(id, s)) continue;
                largest = std::max(largest, tally.largest);
                chunks += tally.chunks;
                framesAsRead += tally.framesAsRead;
            }
        // The rule that picks an alignment for the largest chunk is asked what it would choose. If
        // it would keep the present value, there is nothing to report.
        const uint32_t blockAlign = stream.audio->nBlockAlign;
        // Beyond what 16 bits can raise it to, no nBlockAlign helps.
        if (chunks == 0 || records::blockAlignForChunks(blockAlign, largest) == blockAlign) return;
        // chunks is not 0 here, thanks to the return above. For example, 100 chunks read as 200
        // frames give 2.00 times slower; with dwScale 1152 and dwRate 48000, a frame lasts 0.024 s
        // and the text says 2.400 s heard as 4.800 s.
        const double slower = double(framesAsRead) / double(chunks);
        std::string length;
        // A zero dwRate would divide by zero. It has already been reported with the headers, so
        // only the durations are left out of this message.
        if (stream.strh.dwRate != 0) {
            double perFrame = double(stream.strh.dwScale) / double(stream.strh.dwRate);
            char text[96];
            std::snprintf(text, sizeof text, " (%.3f s heard as %.3f s)", double(chunks) * perFrame,
                          double(framesAsRead) * perFrame);
            length = text;
        }
        problems_.add("the headers", At{"audio-block-align"},
                      "audio stream %zu has chunks of up to %u bytes, more than its nBlockAlign %u: readers count its "
                      "%" PRIu64 " chunks as %" PRIu64 " frames and play it %.2f times slower%s",
                      s, largest, unsigned(blockAlign), chunks, framesAsRead, slower, length.c_str());
    }

    void checkSuperIndex(size_t s) {
        const Stream& stream = file_.streams[s];
        const SuperIndexChunk& indx = stream.indx;
        const records::SuperIndex& x = indx.header;
        // A file of one segment can do without indx. With more, a stream needs it to reach its
        // chunks past the first RIFF, so its absence is reported. Either way nothing is left to
        // compare.
        if (!indx.present) {
            if (file_.segments.size() > 1)
                problems_.add("the super indexes", At{"no-indx"}, "stream %zu has no indx, in a file of %zu RIFF segments", s,
                              file_.segments.size());
            return;
        }
        std::string kind = "the super index of stream " + std::to_string(s);
        // Four longs are 16 bytes: an 8-byte qwOffset, then dwSize and dwDuration of 4 bytes each.
        if (x.wLongsPerEntry != 4 || x.bIndexType != records::AVI_INDEX_OF_INDEXES)
            problems_.add(kind, At{"indx-type", indx.pos}, "indx of stream %zu has wLongsPerEntry %u and bIndexType %u, not 4 and 0", s,
                          x.wLongsPerEntry, x.bIndexType);
        if (streamNumber(x.dwChunkId) != int(s))
            problems_.add(kind, At{"indx-chunk-id", indx.pos}, "indx of stream %zu names chunk id '%s'", s, fourccText(x.dwChunkId).c_str());
        if (x.nEntriesInUse > indx.capacity())
            problems_.add(kind, At{"indx-entries-capacity", indx.pos}, "indx of stream %zu has %u entries in use, but room for %u", s, x.nEntriesInUse,
                          indx.capacity());
        // Entry k must describe segment k, so position in the list matters: a missing index in the
        // middle has to leave an empty entry, not move the later ones up.
        for (size_t k = 0; k < file_.segments.size(); ++k) {
            const Segment& segment = file_.segments[k];
            StreamTotals t = streamTotals(segment, s);
            // A null pointer (fewer entries than segments) and an entry of all zeros mean the
            // same: no index for this segment. That is a problem only if the stream has chunks
            // there.
            const records::SuperIndexEntry* e = k < indx.entries.size() ? &indx.entries[k] : nullptr;
            bool empty = !e || (e->qwOffset == 0 && e->dwSize == 0 && e->dwDuration == 0);
            if (empty) {
                if (t.chunks > 0)
                    problems_.add(kind, At{"indx-missing-segment", indx.pos}, "stream %zu has %" PRIu64 " chunks in segment %zu, but its indx lists no index for it",
                                  s, t.chunks, k);
                continue;
            }
            // The offset must be exactly the start of an index chunk the walk found in this same
            // segment. An index that stands in another segment does not count.
            const StandardIndexChunk* ix = nullptr;
            for (auto& candidate : segment.standardIndexes)
                if (candidate.pos == e->qwOffset) ix = &candidate;
            if (!ix) {
                problems_.add(kind, At{"indx-entry-no-ix", e->qwOffset}, "indx entry %zu of stream %zu points at offset %" PRIu64
                                    ", where segment %zu has no standard index chunk",
                              k, s, e->qwOffset, k);
                continue;
            }
            if (streamNumber(ix->fcc >> 16) != int(s))
                problems_.add(kind, At{"indx-entry-other-stream", e->qwOffset}, "indx entry %zu of stream %zu points at '%s', an index of another stream", k, s,
                              fourccText(ix->fcc).c_str());
            // dwSize includes the 8-byte chunk header and cb does not: an index with cb 104 needs
            // dwSize 112. The sum is made in 64 bits so that a cb near the 32-bit limit cannot
            // wrap into a match.
            if (uint64_t(e->dwSize) != uint64_t(ix->cb) + 8)
                problems_.add(kind, At{"indx-entry-size", e->qwOffset}, "indx entry %zu of stream %zu gives dwSize %u for a chunk of %u bytes", k, s,
                              e->dwSize, ix->cb + 8);
            // For video the duration is the entry count of the index itself, one per frame.
            // Whether that count agrees with the chunks is left to checkStandardIndex, so one
            // wrong count is not reported here as well.
            uint64_t duration = stream.isVideo() ? ix->header.nEntriesInUse : t.units;
            if (e->dwDuration != duration)
                problems_.add(kind, At{"indx-entry-duration", e->qwOffset}, "indx entry %zu of stream %zu gives dwDuration %u, but the segment holds %" PRIu64, k,
                              s, e->dwDuration, duration);
        }
        // The loop above visits existing segments only, so entries in use beyond the last segment
        // would go unseen without this.
        if (x.nEntriesInUse > file_.segments.size())
            problems_.add(kind, At{"indx-entries-segments", indx.pos}, "indx of stream %zu has %u entries in use for %zu RIFF segments", s, x.nEntriesInUse,
                          file_.segments.size());
    }

    void checkStandardIndex(size_t k, const StandardIndexChunk& ix) {
        const Segment& segment = file_.segments[k];
        const records::StandardIndex& x = ix.header;
        // In an id such as ix01 the stream number is in the last two characters. Shifting by 16
        // bits brings them to the low half, where streamNumber looks for them.
        int s = streamNumber(ix.fcc >> 16);
        std::string name = fourccText(ix.fcc) + " at offset " + std::to_string(ix.pos);
        std::string kind = "the standard index " + name;
        if (x.wLongsPerEntry != 2 || x.bIndexType != records::AVI_INDEX_OF_CHUNKS)
            problems_.add(kind, At{"ix-type", ix.pos}, "%s has wLongsPerEntry %u and bIndexType %u, not 2 and 1", name.c_str(),
                          x.wLongsPerEntry, x.bIndexType);
        if (streamNumber(x.dwChunkId) != s)
            problems_.add(kind, At{"ix-chunk-id", ix.pos}, "%s names chunk id '%s' of another stream", name.c_str(), fourccText(x.dwChunkId).c_str());
        // The offset at which entry n would start is also the length of the data that holds n
        // entries, so this is the exact cb for the claimed count.
        uint64_t expectedSize = records::StandardIndex::entryOffset(x.nEntriesInUse);
        if (uint64_t(ix.cb) != expectedSize)
            problems_.add(kind, At{"ix-size", ix.pos}, "%s has %u bytes for %u entries (expected %" PRIu64 ")", name.c_str(), ix.cb,
                          x.nEntriesInUse, expectedSize);
        // Any base will do: each entry is held to the chunk it points at.
        if (s >= 0) {
            uint64_t chunks = streamTotals(segment, size_t(s)).chunks;
            if (x.nEntriesInUse != chunks)
                problems_.add(kind, At{"ix-entries", ix.pos}, "%s lists %u chunks, but segment %zu holds %" PRIu64 " chunks of stream %d",
                              name.c_str(), x.nEntriesInUse, k, chunks, s);
        }
        uint64_t n = std::min<uint64_t>(x.nEntriesInUse,
                                        (ix.cb - records::StandardIndex::size) / records::StandardIndexEntry::size);
        uint64_t previous = 0;
        uint8_t bytes[records::StandardIndexEntry::size];
        for (uint64_t i = 0; i < n; ++i) {
            if (!window_.read(ix.pos + 8 + records::StandardIndex::entryOffset(i), bytes, sizeof bytes)) break;
            records::StandardIndexEntry entry = *records::StandardIndexEntry::read(bytes);
            // dwOffset points at the chunk's data, and the header stands 8 bytes before it. With a
            // base of 4096 and dwOffset 1008 the chunk is expected at 5096. The base has 64 bits,
            // so the sum can reach past 4 GiB.
            uint64_t pos = x.qwBaseOffset + entry.dwOffset - 8;
            std::string who = name + " entry " + std::to_string(i);
            // An equal position counts as out of order too, which catches two entries for the same
            // chunk. The first entry has nothing before it to be compared with.
            if (i > 0 && pos <= previous) problems_.add(kind, At{"ix-out-of-order", pos}, "%s is out of file order", who.c_str());
            previous = pos;
            // One chunk id serves the whole index, so a chunk of the same stream under another id
            // is reported as a mismatch. An out-of-order entry is still checked against its chunk.
            chunkAt(k, pos, x.dwChunkId, entry.chunkSize(), kind, who);
        }
    }

    void checkLegacyIndex() {
        const LegacyIndex& x = file_.idx1;
        if (!x.present) {
            if (file_.hasAvih && (file_.avih.dwFlags & records::AVIF_HASINDEX))
                problems_.add("the legacy index", At{"no-idx1"}, "avih says AVIF_HASINDEX, but the file has no idx1");
            return;
        }
        // idx1 may cover only the first RIFF or the whole file. This choice sets how many segments
        // are counted and searched below, and what the messages name as holder.
        const bool firstRiff = legacyIndexOfFirstRiff(file_);
        const size_t listed = firstRiff ? 1 : file_.segments.size();
        const char* holder = firstRiff ? "the first RIFF" : "the file";
        std::map<uint32_t, uint64_t> chunks;
        for (size_t k = 0; k < listed; ++k)
            for (auto& [id, tally] : file_.segments[k].chunks) chunks[id] += tally.chunks;
        // The two loops compare in both directions: this one finds ids whose chunks are missing
        // from idx1 or listed too often, the next one ids that idx1 lists though no such chunk
        // exists.
        for (auto& [id, count] : chunks) {
            auto found = x.perId.find(id);
            uint64_t n = found == x.perId.end() ? 0 : found->second;
            if (n != count)
                problems_.add("the legacy index", At{"idx1-count", x.pos}, "idx1 lists %" PRIu64 " '%s' chunks, but %s holds %" PRIu64, n,
                              fourccText(id).c_str(), holder, count);
        }
        for (auto& [id, n] : x.perId)
            if (!chunks.count(id))
                problems_.add("the legacy index", At{"idx1-count", x.pos}, "idx1 lists %" PRIu64 " '%s' chunks, but %s holds none", n,
                              fourccText(id).c_str(), holder);
        // A moviPos of 0 marks a segment without a movi list, which cannot be a base for offsets.
        // k starts at the first segment that has one.
        size_t k = 0;
        while (k < listed && file_.segments[k].moviPos == 0) ++k;
        if (k == listed) {
            if (x.entries) problems_.add("the legacy index", At{"idx1-without-movi", x.pos}, "idx1 has entries, but the file has no movi list");
            return;
        }
        uint8_t bytes[records::LegacyIndexEntry::size];
        // Reads entry i from the file into e and returns false if it cannot. The 8 skips the
        // header of the idx1 chunk itself. Both ways of reading offsets below use it.
        auto entry = [&](uint64_t i, records::LegacyIndexEntry& e) {
            if (!window_.read(x.pos + 8 + records::LegacyIndexEntry::size * i, bytes, sizeof bytes)) return false;
            e = *records::LegacyIndexEntry::read(bytes);
            return true;
        };
        // Offsets count from the movi fourcc, or from the file's start: the
        // first entry tells, as readers take it.
        records::LegacyIndexEntry e;
        // Offsets are taken as absolute only if the first entry fails from the movi fourcc and
        // fits from the file's start. With movi at 2048 and the first chunk at 2052, a relative
        // index starts with 4 and an absolute one with 2052. If neither fits, the relative reading
        // stays and the loop below reports the mismatch.
        if (x.entries && entry(0, e) && !holdsChunk(file_.segments[k].moviPos + e.dwChunkOffset, e) &&
            holdsChunk(e.dwChunkOffset, e)) {
            checkAbsoluteOffsets(entry, listed);
            return;
        }
        // From the movi fourcc of the segment that holds the chunk; entries
        // come in file order, so a smaller offset means the next segment.
        bool started = false;
        uint32_t previous = 0;
        for (uint64_t i = 0; i < x.entries; ++i) {
            if (!entry(i, e)) break;
            uint32_t off = e.dwChunkOffset;
            // Offsets 4, 5000, 9000, 4 put the fourth entry in the next segment with a movi list.
            // When none is left, the drop is a real disorder and k stays where it is.
            if (started && off <= previous) {
                size_t next = k + 1;
                while (next < listed && file_.segments[next].moviPos == 0) ++next;
                if (next < listed)
                    k = next;
                else
                    problems_.add("the legacy index", At{"idx1-out-of-order", x.pos + 8 + records::LegacyIndexEntry::size * i}, "idx1 entry %" PRIu64 " is out of file order", i);
            }
            // A segment whose movi list cannot hold the chunk (one without
            // chunks, say) is passed over as well.
            while (uint64_t(file_.segments[k].moviPos) + off + 8 > file_.segments[k].moviEnd()) {
                // Say an empty movi list at 2048 ends at 2052: offset 4 would need room up to
                // 2060, so the search moves on. If no later segment exists, the loop stops with k
                // unchanged and chunkAt reports the entry as outside the list.
                size_t next = k + 1;
                while (next < listed && file_.segments[next].moviPos == 0) ++next;
                if (next == listed) break;
                k = next;
            }
            // Set only after the first entry is placed, so that previous is never compared before
            // it holds an offset.
            started = true;
            previous = off;
            chunkAt(k, file_.segments[k].moviPos + off, e.ckid, e.dwChunkLength, "the legacy index",
                    "idx1 entry " + std::to_string(i));
        }
    }

    // True when the chunk the entry names stands at pos.
    bool holdsChunk(uint64_t pos, const records::LegacyIndexEntry& e) {
        // A silent probe, unlike chunkAt: a failed read or a mismatch is just a no, because trying
        // the wrong base is expected and must not be reported.
        uint32_t id = 0, size = 0;
        return window_.readU32(pos, id) && window_.readU32(pos + 4, size) && id == e.ckid && size == e.dwChunkLength;
    }

    template <typename Entry>
    void checkAbsoluteOffsets(Entry&& entry, size_t listed) {
        const LegacyIndex& x = file_.idx1;
        // Absolute offsets keep growing from one segment to the next, so here a drop never means a
        // new segment and is always a disorder.
        uint64_t previous = 0;
        records::LegacyIndexEntry e;
        for (uint64_t i = 0; i < x.entries; ++i) {
            if (!entry(i, e)) break;
            uint64_t pos = e.dwChunkOffset;
            if (i > 0 && pos <= previous)
                problems_.add("the legacy index", At{"idx1-out-of-order", x.pos + 8 + records::LegacyIndexEntry::size * i},
                              "idx1 entry %" PRIu64 " is out of file order", i);
            previous = pos;
            // The segment is searched afresh for each entry, so one misplaced entry does not
            // disturb those after it. A position past every listed movi list ends up with the last
            // segment, where chunkAt reports it.
            size_t k = 0;
            while (k + 1 < listed && pos >= file_.segments[k].moviEnd()) ++k;
            chunkAt(k, pos, e.ckid, e.dwChunkLength, "the legacy index", "idx1 entry " + std::to_string(i));
        }
    }

    const AviFile& file_;
    FileWindow& window_;
    Problems& problems_;
};

}  // namespace

// Walks the file first, then checks the result. An empty list means that neither step found a
// problem.
std::vector<std::string> checkAviFile(const std::string& path) { return checkAviFile(readAviFile(path)); }

std::vector<std::string> checkAviFile(const AviFile& file) { return checkAviFileFully(file).sentences; }

// The result starts with what the walk already found, so its size problems come before those of
// the Checker.
CheckResult checkAviFileFully(const AviFile& file) {
    CheckResult result{file.problems, file.findings};
    FileWindow window;
    // If the file cannot be opened again, the entries cannot be compared with their chunks, and
    // the walk's own findings are returned alone.
    if (!window.open(file.path)) return result;
    {
        // The collector is built on the two lists inside result, so the inner scope ends its life
        // before result is handed back.
        Problems collector(result.sentences, result.problems);
        Checker(file, window, collector).run();
    }
    return result;
}

}  // namespace aviread
