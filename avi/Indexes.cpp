// Super index placeholders, standard index chunks per segment, and idx1.
#include <iterator>

#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"

namespace avi {

void AviWriter::writeSuperIndexPlaceholder(uint32_t chunkId) {
    writeU16(4);  // wLongsPerEntry
    writeU16(0);  // bIndexSubType 0, bIndexType 0 (AVI_INDEX_OF_INDEXES)
    writeU32(0);  // nEntriesInUse
    writeU32(chunkId);
    for (int i = 0; i < 3; ++i) writeU32(0);
    for (int i = 0; i < superIndexEntries * 4; ++i) writeU32(0);
}

void AviWriter::writeStandardIndex(const SegmentIndexList& entries, uint32_t indexId, uint32_t chunkId,
                                   int64_t superIndexPos, uint32_t duration) {
    int64_t p0 = file_.tell();
    uint32_t n = static_cast<uint32_t>(entries.size());
    writeU32(indexId);
    writeU32(24 + 8 * n);
    writeU16(2);            // wLongsPerEntry
    writeU16(0 | 1 << 8);   // bIndexSubType 0, bIndexType 1 (AVI_INDEX_OF_CHUNKS)
    writeU32(n);
    writeU32(chunkId);
    writeU32(static_cast<uint32_t>(uint64_t(layout_.moviDataPos)));
    writeU32(static_cast<uint32_t>(uint64_t(layout_.moviDataPos) >> 32));
    writeU32(0);  // dwReserved3
    // A segment's entries go out in batches, not field by field: millions of
    // small chunks make millions of entries.
    uint32_t batch[2 * 4096];  // dwOffset, dwSize, little-endian
    size_t used = 0;
    entries.forEach(chunkId, [&](const AVIINDEXENTRY& e) {
        uint32_t size = e.dwChunkLength() & 0x7FFFFFFF;
        if (!(e.dwFlags() & AVIIF_KEYFRAME)) size |= 0x80000000;  // AVISTDINDEX_DELTAFRAME
        batch[used] = toLE32(e.dwChunkOffset() + 8);
        batch[used + 1] = toLE32(size);
        used += 2;
        if (used == std::size(batch)) {
            file_.write(batch, sizeof batch);
            used = 0;
        }
    });
    file_.write(batch, used * sizeof batch[0]);
    int64_t p1 = file_.tell();
    // A stream without a super index, or a segment beyond its 256 entries,
    // must not write outside the "indx" chunk.
    const int32_t riffCount = layout_.riffCount;
    if (superIndexPos <= 0 || riffCount < 1 || riffCount > superIndexEntries) return;
    file_.patchU32(superIndexPos + 4, static_cast<uint32_t>(riffCount));
    uint8_t entry[16];
    storeLE32(entry, static_cast<uint32_t>(uint64_t(p0)));
    storeLE32(entry + 4, static_cast<uint32_t>(uint64_t(p0) >> 32));
    storeLE32(entry + 8, static_cast<uint32_t>(p1 - p0));
    storeLE32(entry + 12, duration);
    file_.patch(superIndexPos + 24 + 16 * int64_t(riffCount - 1), entry, sizeof entry);
}

void AviWriter::flushStandardIndexes() {
    if (!videoStdIndex_.empty())
        writeStandardIndex(videoStdIndex_, fourcc("ix00"), videoChunkId(), layout_.video.superIndexPos,
                           static_cast<uint32_t>(videoStdIndex_.size()));
    if (!audioStdIndex_.empty())
        writeStandardIndex(audioStdIndex_, layout_.audioOnly ? fourcc("ix00") : fourcc("ix01"), audioChunkId(),
                           layout_.audio.superIndexPos, counts_.segmentAudioCount);
    videoStdIndex_.clear();
    audioStdIndex_.clear();
}

void AviWriter::writeLegacyIndex() {
    writeChars("idx1");
    writeU32(static_cast<uint32_t>(16 * legacyIndex_.size()));
    if (legacyIndex_.empty()) return;
    file_.flush();
    // The entries are kept in the idx1 layout: one write per block.
    legacyIndex_.forEachBlock([this](const AVIINDEXENTRY* e, size_t count) { file_.write(e, count * sizeof *e); });
    file_.flush();
}

}  // namespace avi
