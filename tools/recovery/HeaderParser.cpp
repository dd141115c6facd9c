#include "HeaderParser.h"

#include <algorithm>

#include "avi/FileLayout.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"

namespace avi::recovery {

void HeaderParser::run(HeaderLayout& L) {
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

}  // namespace avi::recovery
