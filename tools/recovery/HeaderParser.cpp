/*
 * Walks an AVI file's header lists from offset 0 to the start of the movi list and holds each
 * piece to one fixed layout. Nothing is searched for: each position is computed from the sizes
 * read before it, so the checks must run in file order. On the way it fills a HeaderLayout with
 * the offsets of the header fields and super indexes and with each stream's format facts. Chunk
 * ids and the stream count are settled last, once both streams are known.
 */
#include "HeaderParser.h"

#include <algorithm>

#include "avi/FileLayout.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "records/Formats.h"
#include "records/Headers.h"
#include "records/Indexes.h"
#include "records/WriterRules.h"

namespace recovery {

using common::fourcc;
using common::loadLE32;
using avi::superIndexEntries;
using records::MainHeader;
using records::OdmlHeader;
using records::StreamHeader;
using records::SuperIndex;
using records::WaveFormat;

// Each failed read or check returns at once, leaving L filled only up to that point. A stream may
// already be marked present while its chunkId and moviDataPos are still unset, so L alone does not
// show that the run got to its end. The buffer b is reused by each read; its 64 bytes are just
// enough for the largest, a chunk header plus strh (8 + 56).
void HeaderParser::run(HeaderLayout& L) {
    uint8_t b[64];
    // A file shorter than the RIFF header is ours only if what it has matches.
    size_t first = size_t(std::min<uint64_t>(12, r_.size()));
    if (!get(0, b, first)) return;
    static const uint8_t riffAvi[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    // Bytes 4 to 7 hold the RIFF size, which varies and is not compared. A 6-byte file is judged
    // on its first four bytes alone.
    for (size_t i = 0; i < first; ++i)
        if ((i < 4 || i >= 8) && b[i] != riffAvi[i]) {
            expect(false, "it does not begin with RIFF 'AVI '");
            return;
        }
    if (!get(0, b, 12)) return;
    // Set only after all twelve bytes were read and matched.
    riffAvi_ = true;

    // RIFF, LIST and chunk headers: a fourcc and a size, and a list's own fourcc.
    constexpr int64_t chunkHeader = 8, listHeader = 12;
    // avih data begins at 12 + 12 + 8 = 32, so the first list after its 56 bytes is expected at
    // 88.
    constexpr int64_t hdrl = 12, avihData = hdrl + listHeader + chunkHeader;
    if (!get(uint64_t(hdrl), b, 20) || !expect(is(b, "LIST") && is(b + 8, "hdrl"), "no hdrl list after the RIFF header") ||
        !expect(loadLE32(b + 12) == MainHeader::chunkId && loadLE32(b + 16) == MainHeader::size,
                "no 56-byte avih first in hdrl"))
        return;
    // A list's size counts from just after the size field: with 500 stored, hdrl ends at 12 + 8 +
    // 500 = 520. The value is held against the odml list's end further down.
    int64_t hdrlEnd = hdrl + chunkHeader + int64_t(loadLE32(b + 4));
    if (!get(uint64_t(avihData), b, MainHeader::size)) return;
    uint32_t declaredStreams = MainHeader::read(std::span(b, MainHeader::size))->dwStreams;
    L.avihTotalFramesPos = avihData + int64_t(MainHeader::dwTotalFramesOffset);

    int64_t pos = avihData + int64_t(MainHeader::size);
    int streams = 0;
    // Each pass takes one strl and moves pos to its end; the odml list ends the loop with pos
    // still at its header.
    for (;;) {
        if (!get(uint64_t(pos), b, listHeader) || !expect(is(b, "LIST"), "a chunk other than a list in hdrl")) return;
        if (is(b + 8, "odml")) break;
        if (!expect(is(b + 8, "strl"), "a list other than strl and odml in hdrl")) return;
        int64_t listEnd = pos + chunkHeader + int64_t(loadLE32(b + 4));
        const int64_t strhData = pos + listHeader + chunkHeader;
        if (!get(uint64_t(pos + listHeader), b, chunkHeader + StreamHeader::size) ||
            !expect(loadLE32(b) == StreamHeader::chunkId && loadLE32(b + 4) == StreamHeader::size,
                    "a strl without its 56-byte strh"))
            return;
        const StreamHeader strh = *StreamHeader::read(std::span(b + chunkHeader, StreamHeader::size));
        bool video = strh.fccType == fourcc("vids");
        // Accepts video alone, audio alone, or video then audio; a second stream of either kind
        // fails, as does video after audio.
        if (!expect(video || strh.fccType == fourcc("auds"), "a stream that is neither vids nor auds") ||
            !expect(video ? !L.video.present && !L.audio.present : !L.audio.present,
                    "streams other than one video and one audio stream, video first"))
            return;
        StreamInfo& s = video ? L.video : L.audio;
        s.present = true;
        s.handler = strh.fccHandler;
        s.sampleSize = int32_t(strh.dwSampleSize);
        s.timed = strh.dwScale != 0 && strh.dwRate != 0;
        s.lengthPos = strhData + int64_t(StreamHeader::dwLengthOffset);
        int64_t strf = strhData + int64_t(StreamHeader::size);
        if (!get(uint64_t(strf), b, chunkHeader) || !expect(loadLE32(b) == records::formatChunkId, "a strh not followed by strf"))
            return;
        // Copied out now because the audio format read below overwrites b.
        uint32_t formatSize = loadLE32(b + 4);
        s.formatPos = strf + chunkHeader;
        if (!video) {
            if (!expect(formatSize >= WaveFormat::readSize, "an audio format block of " + std::to_string(formatSize) + " bytes") ||
                !get(uint64_t(s.formatPos), b, WaveFormat::readSize))
                return;
            const WaveFormat format = *WaveFormat::read(std::span(b, WaveFormat::readSize));
            s.formatTag = format.wFormatTag;
            s.blockAlign = format.nBlockAlign;
        }
        // Chunks are padded to an even length: a 19-byte format block puts indx 20 bytes on, an
        // 18-byte one 18.
        const int64_t indx = s.formatPos + int64_t(formatSize) + int64_t(formatSize & 1);
        // The index has its full reserved size however many entries are in use, so its chunk size
        // must match exactly.
        const size_t indxBytes = SuperIndex::entryOffset(superIndexEntries);
        if (!get(uint64_t(indx), b, chunkHeader + SuperIndex::size) ||
            !expect(loadLE32(b) == SuperIndex::chunkId && loadLE32(b + 4) == indxBytes,
                    "a stream without the super index this writer reserves"))
            return;
        const SuperIndex x = *SuperIndex::read(std::span(b + chunkHeader, SuperIndex::size));
        if (!expect(x.wLongsPerEntry == 4 && x.bIndexSubType == 0 && x.bIndexType == records::AVI_INDEX_OF_INDEXES,
                    "a super index of another kind"))
            return;
        s.superIndexPos = indx + chunkHeader;
        if (!expect(s.superIndexPos + int64_t(indxBytes) == listEnd, "a strl with more than strh, strf and indx"))
            return;
        pos = listEnd;
        ++streams;
        // Kept until after the loop, where the ids to compare with are assigned.
        chunkIdOfSuperIndex_[video ? 0 : 1] = x.dwChunkId;
    }
    // The odml list holds the dmlh chunk alone.
    constexpr uint32_t odmlBytes = 4 + uint32_t(chunkHeader) + OdmlHeader::size;
    // These 20 bytes are the list header and the dmlh chunk header: list size at 4, dmlh id at 12,
    // its size at 16.
    if (!get(uint64_t(pos), b, listHeader + chunkHeader) ||
        !expect(loadLE32(b + 4) == odmlBytes && loadLE32(b + 12) == OdmlHeader::chunkId &&
                    loadLE32(b + 16) == OdmlHeader::size,
                "an odml list of another size") ||
        !expect(pos + chunkHeader + odmlBytes == hdrlEnd, "hdrl does not end with the odml list"))
        return;
    L.dmlhTotalFramesPos = pos + listHeader + chunkHeader + int64_t(OdmlHeader::dwTotalFramesOffset);
    if (!get(uint64_t(hdrlEnd), b, listHeader) || !expect(is(b, "LIST") && is(b + 8, "movi"), "no movi list after hdrl"))
        return;
    // This is the position of the movi fourcc itself, which the list's size includes; the first
    // chunk comes 4 bytes later.
    L.moviDataPos = hdrlEnd + chunkHeader;
    if (!expect(declaredStreams == uint32_t(streams), "avih counts another number of streams")) return;

    if (L.video.present) {
        L.video.chunkId = records::videoChunkId;
        L.video.indexId = records::videoIndexId;
        L.video.storesChunks = true;
        if (!expect(chunkIdOfSuperIndex_[0] == L.video.chunkId, "a video super index for other chunks")) return;
    }
    if (L.audio.present) {
        // The audio ids depend on whether a video stream precedes it, hence the flag.
        L.audio.chunkId = records::audioChunkId(!L.video.present);
        L.audio.indexId = records::audioIndexId(!L.video.present);
        if (!expect(chunkIdOfSuperIndex_[1] == L.audio.chunkId, "an audio super index for other chunks")) return;
        L.audio.storesChunks = records::audioStoresChunks(L.audio.formatTag, L.audio.sampleSize);
    }
    // The headers are kept as they are, and a stream without a rate
    // cannot be timed: the completed file would fail the check.
    for (const StreamInfo* st : {&L.video, &L.audio})
        if (st->present && !sound(st->timed, std::string("the ") + (st == &L.video ? "video" : "audio") +
                                                 " stream header has a zero dwScale or dwRate"))
            return;
}

}  // namespace recovery
