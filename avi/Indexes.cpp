// Super index placeholders, standard index chunks per segment, and idx1.
#include <iterator>

#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "records/Indexes.h"
#include "records/WriterRules.h"

namespace avi {

using common::fourcc;

using records::LegacyIndexEntry;
using records::StandardIndex;
using records::StandardIndexEntry;
using records::SuperIndex;
using records::SuperIndexEntry;

void AviWriter::writeSuperIndexPlaceholder(uint32_t chunkId) {
    SuperIndex x;
    x.dwChunkId = chunkId;
    x.write(file_);
    for (int i = 0; i < superIndexEntries; ++i) SuperIndexEntry{}.write(file_);
}

void AviWriter::writeStandardIndex(const SegmentIndexList& entries, uint32_t indexId, uint32_t chunkId,
                                   int64_t superIndexPos, uint32_t duration) {
    int64_t p0 = file_.tell();
    uint32_t n = static_cast<uint32_t>(entries.size());
    writeU32(indexId);
    writeU32(static_cast<uint32_t>(StandardIndex::entryOffset(n)));
    StandardIndex x;
    x.nEntriesInUse = n;
    x.dwChunkId = chunkId;
    x.qwBaseOffset = uint64_t(layout_.moviDataPos);
    x.write(file_);
    // A segment's entries go out in batches, not one by one: millions of
    // small chunks make millions of entries.
    StandardIndexEntry batch[4096];
    size_t used = 0;
    entries.forEach(chunkId, [&](const LegacyIndexEntry& e) {
        // The legacy entry points at the chunk's id, this one at its data.
        uint32_t size = e.dwChunkLength & ~records::AVISTDINDEX_DELTAFRAME;
        if (!(e.dwFlags & records::AVIIF_KEYFRAME)) size |= records::AVISTDINDEX_DELTAFRAME;
        batch[used++] = {e.dwChunkOffset + 8, size};
        if (used == std::size(batch)) {
            records::writeEntries(file_, batch, used);
            used = 0;
        }
    });
    records::writeEntries(file_, batch, used);
    int64_t p1 = file_.tell();
    // A stream without a super index, or a segment beyond its 256 entries,
    // must not write outside the "indx" chunk.
    const int32_t riffCount = layout_.riffCount;
    if (superIndexPos <= 0 || riffCount < 1 || riffCount > superIndexEntries) return;
    file_.patchU32(superIndexPos + SuperIndex::nEntriesInUseOffset, static_cast<uint32_t>(riffCount));
    records::FixedSink<SuperIndexEntry::size> entry;
    SuperIndexEntry{uint64_t(p0), static_cast<uint32_t>(p1 - p0), duration}.write(entry);
    file_.patch(superIndexPos + int64_t(SuperIndex::entryOffset(size_t(riffCount - 1))), entry.bytes().data(),
                entry.bytes().size());
}

void AviWriter::flushStandardIndexes() {
    if (!videoStdIndex_.empty())
        writeStandardIndex(videoStdIndex_, records::videoIndexId, videoChunkId(), layout_.video.superIndexPos,
                           static_cast<uint32_t>(videoStdIndex_.size()));
    if (!audioStdIndex_.empty())
        writeStandardIndex(audioStdIndex_, records::audioIndexId(layout_.audioOnly), audioChunkId(),
                           layout_.audio.superIndexPos, counts_.segmentAudioCount);
    videoStdIndex_.clear();
    audioStdIndex_.clear();
}

void AviWriter::writeLegacyIndex() {
    writeU32(LegacyIndexEntry::chunkId);
    writeU32(static_cast<uint32_t>(LegacyIndexEntry::size * legacyIndex_.size()));
    if (legacyIndex_.empty()) return;
    file_.flush();
    // One write per block of the list.
    legacyIndex_.forEachBlock(
        [this](const LegacyIndexEntry* e, size_t count) { records::writeEntries(file_, e, count); });
    file_.flush();
}

}  // namespace avi
