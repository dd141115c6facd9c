/*
 * Keeps the growable list of registered streams, folds it into one EncParam, and finds the record
 * that a sample or an extradata blob belongs to. appendStream fills the array that the merge and
 * both lookups scan from its first record on. The lookups hand out pointers into that array, and
 * the next growth frees it under them. splitExtraDataBlob stands apart and touches no muxer state.
 */
#include "multistream/MultiStreamMuxer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace multistream {
namespace {

// Assembles the bytes lowest first, so the result depends neither on the host's byte order nor on
// p being aligned. The caller makes sure that four bytes are there.
int32_t readInt32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

ExtraDataUnits splitExtraDataBlob(const uint8_t* blob, int32_t n) {
    ExtraDataUnits units;
    if (!blob || n <= 4) return units;
    // 64-bit sums: a length near the int32 limit must not wrap into range.
    const int64_t size = n;
    const int64_t length1 = readInt32(blob);
    if (length1 >= 0 && length1 <= size - 4) {
        units.extraData = blob + 4;
        units.extraLength = int32_t(length1);
    } else {
        units.extraOutside = true;
    }
    // With n = 13 and length1 = 3, the second length is read at 7 and its unit starts at 11, so
    // length2 may be 0 to 2. A blob that ends at or before that start names no second unit, and
    // auxOutside stays false.
    if (size > length1 + 8) {
        // The second length sits at 4 + length1; a negative length1 may still
        // leave it, and the unit after it, inside the blob.
        const int64_t at = 4 + length1;
        const int64_t length2 = at >= 0 ? readInt32(blob + at) : -1;
        if (length2 >= 0 && length2 <= size - 8 - length1) {
            units.auxData = blob + 8 + length1;
            units.auxLength = int32_t(length2);
        } else {
            units.auxOutside = true;
        }
    }
    return units;
}

StreamRecord* appendStream(MultiStreamMuxer& m) {
    if (m.streamCount == m.streamCapacity) {
        // Capacity runs 0, 1, 2, 3, 4, 6, 9: half is added, but at least one, since half of 0 or 1
        // is 0.
        size_t grow = m.streamCapacity / 2;
        size_t capacity = m.streamCapacity + (grow < 1 ? 1 : grow);
        // A byte count that does not fit size_t cannot be had either.
        if (capacity > SIZE_MAX / sizeof(StreamRecord)) return nullptr;
        // Raw memory from the nothrow operator new, as every other
        // allocation of the plug-in: one allocator, and a null on failure.
        auto* grown = static_cast<StreamRecord*>(::operator new(capacity * sizeof(StreamRecord), std::nothrow));
        if (!grown) return nullptr;
        if (m.streamCount) std::memcpy(grown, m.streams, m.streamCount * sizeof(StreamRecord));
        ::operator delete(m.streams);
        m.streams = grown;
        m.streamCapacity = capacity;
    }
    // The record is already counted but not initialised; the caller must fill it before anything
    // reads the array.
    return &m.streams[m.streamCount++];
}

void mergeStreams(const MultiStreamMuxer& m, uint32_t fileFourcc, EncParam& merged) {
    std::memset(&merged, 0, sizeof merged);
    merged.noVideo = 1;
    merged.noAudio = 1;
    merged.noSubpicture = 1;
    // A later stream of the same type overwrites an earlier one, flag included, so the last one
    // registered wins; sampleStream takes the first.
    for (size_t i = 0; i < m.streamCount; ++i) {
        const StreamRecord& r = m.streams[i];
        switch (r.streamtype) {
            case MXQ_STREAM_VIDEO:
                merged.video = r.info.video;
                merged.noVideo = r.info.noVideo;
                break;
            case MXQ_STREAM_AUDIO:
                merged.audio = r.info.audio;
                merged.noAudio = r.info.noAudio;
                break;
            case MXQ_STREAM_SUBPIC_EXTERNAL:
                merged.subpicture = r.info.subpicture;
                merged.noSubpicture = r.info.noSubpicture;
                break;
            default: break;
        }
    }
    merged.fileFourcc = fileFourcc;
}

const StreamRecord* sampleStream(const MultiStreamMuxer& m, int32_t OutStreamIndex) {
    if (!m.format) return nullptr;
    const FileFormatSlot* slots = m.format->slots;
    for (size_t i = 0; i < m.streamCount; ++i) {
        const StreamRecord& r = m.streams[i];
        if (r.OutStreamIndex != OutStreamIndex) continue;
        if (r.streamtype == MXQ_STREAM_AUDIO && slots[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData) return &r;
        if (r.streamtype == MXQ_STREAM_VIDEO && slots[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData) return &r;
    }
    return nullptr;
}

const StreamRecord* extraDataStream(const MultiStreamMuxer& m, int32_t OutStreamIndex) {
    for (size_t i = 0; i < m.streamCount; ++i) {
        const StreamRecord& r = m.streams[i];
        if (r.OutStreamIndex == OutStreamIndex && r.streamtype == MXQ_STREAM_VIDEO) return &r;
    }
    return nullptr;
}

}  // namespace multistream
