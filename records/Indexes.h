// The index records: the super index (indx) of a stream, the standard
// index (ix##) of a stream in one RIFF segment, and the legacy index's
// AVIINDEXENTRY (idx1). Header offsets count from the first byte of the
// chunk's data.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "common/Fourcc.h"
#include "records/ByteSink.h"
#include "records/Result.h"

namespace records {

// bIndexType
constexpr uint8_t AVI_INDEX_OF_INDEXES = 0;
constexpr uint8_t AVI_INDEX_OF_CHUNKS = 1;
// StandardIndexEntry dwSize: the chunk is not a key frame.
constexpr uint32_t AVISTDINDEX_DELTAFRAME = 0x80000000u;
// LegacyIndexEntry dwFlags
constexpr uint32_t AVIIF_KEYFRAME = 0x10;

struct SuperIndexEntry {
    static constexpr size_t size = 16;

    uint64_t qwOffset = 0;  // of the standard index chunk's id
    uint32_t dwSize = 0;    // of that chunk, its header included
    uint32_t dwDuration = 0;

    template <Sink S>
    void write(S& out) const {
        putU64(out, qwOffset);
        out.putU32(dwSize);
        out.putU32(dwDuration);
    }
    static Result<SuperIndexEntry> read(std::span<const uint8_t> data);
    bool operator==(const SuperIndexEntry&) const = default;
};

// AVISUPERINDEX without its entries: they follow at entryOffset(n).
struct SuperIndex {
    static constexpr uint32_t chunkId = common::fourcc("indx");
    static constexpr size_t size = 24;
    static constexpr size_t nEntriesInUseOffset = 4;
    static constexpr size_t entryOffset(size_t n) { return size + SuperIndexEntry::size * n; }
    // Entries a chunk of this many data bytes has room for.
    static constexpr uint32_t capacity(uint32_t chunkSize) {
        return chunkSize >= size ? uint32_t((chunkSize - size) / SuperIndexEntry::size) : 0;
    }

    uint16_t wLongsPerEntry = 4;
    uint8_t bIndexSubType = 0;
    uint8_t bIndexType = AVI_INDEX_OF_INDEXES;
    uint32_t nEntriesInUse = 0;
    uint32_t dwChunkId = 0;
    std::array<uint32_t, 3> dwReserved{};

    template <Sink S>
    void write(S& out) const {
        out.putU16(wLongsPerEntry);
        out.putU16(uint32_t(bIndexSubType) | uint32_t(bIndexType) << 8);
        out.putU32(nEntriesInUse);
        out.putU32(dwChunkId);
        for (uint32_t v : dwReserved) out.putU32(v);
    }
    static Result<SuperIndex> read(std::span<const uint8_t> data);
    bool operator==(const SuperIndex&) const = default;
};

struct StandardIndexEntry {
    static constexpr size_t size = 8;

    uint32_t dwOffset = 0;  // of the chunk's data, from qwBaseOffset
    uint32_t dwSize = 0;    // the data's size, and AVISTDINDEX_DELTAFRAME

    bool isDeltaFrame() const { return (dwSize & AVISTDINDEX_DELTAFRAME) != 0; }
    uint32_t chunkSize() const { return dwSize & ~AVISTDINDEX_DELTAFRAME; }

    template <Sink S>
    void write(S& out) const {
        out.putU32(dwOffset);
        out.putU32(dwSize);
    }
    static Result<StandardIndexEntry> read(std::span<const uint8_t> data);
    bool operator==(const StandardIndexEntry&) const = default;
};

// AVISTDINDEX without its entries: they follow at entryOffset(n). The
// chunk's id is "ixNN", NN the stream number.
struct StandardIndex {
    static constexpr size_t size = 24;
    static constexpr size_t nEntriesInUseOffset = 4;
    static constexpr size_t qwBaseOffsetOffset = 12;
    static constexpr size_t entryOffset(size_t n) { return size + StandardIndexEntry::size * n; }

    uint16_t wLongsPerEntry = 2;
    uint8_t bIndexSubType = 0;
    uint8_t bIndexType = AVI_INDEX_OF_CHUNKS;
    uint32_t nEntriesInUse = 0;
    uint32_t dwChunkId = 0;
    uint64_t qwBaseOffset = 0;  // the movi list's fourcc
    uint32_t dwReserved3 = 0;

    template <Sink S>
    void write(S& out) const {
        out.putU16(wLongsPerEntry);
        out.putU16(uint32_t(bIndexSubType) | uint32_t(bIndexType) << 8);
        out.putU32(nEntriesInUse);
        out.putU32(dwChunkId);
        putU64(out, qwBaseOffset);
        out.putU32(dwReserved3);
    }
    static Result<StandardIndex> read(std::span<const uint8_t> data);
    bool operator==(const StandardIndex&) const = default;
};

// AVIINDEXENTRY: one chunk in idx1, its offset counted from the movi
// list's fourcc.
struct LegacyIndexEntry {
    static constexpr uint32_t chunkId = common::fourcc("idx1");
    static constexpr size_t size = 16;

    uint32_t ckid = 0;
    uint32_t dwFlags = 0;
    uint32_t dwChunkOffset = 0;
    uint32_t dwChunkLength = 0;

    template <Sink S>
    void write(S& out) const {
        out.putU32(ckid);
        out.putU32(dwFlags);
        out.putU32(dwChunkOffset);
        out.putU32(dwChunkLength);
    }
    static Result<LegacyIndexEntry> read(std::span<const uint8_t> data);
    bool operator==(const LegacyIndexEntry&) const = default;
};

// Many entries at once. On a little-endian machine an entry in memory is
// its file layout already, so they go out as one write; elsewhere each
// entry goes through the byte writers.
template <class Entry, Sink S>
void writeEntries(S& out, const Entry* entries, size_t count) {
    static_assert(std::is_trivially_copyable_v<Entry> && std::is_standard_layout_v<Entry> &&
                  sizeof(Entry) == Entry::size);
    if constexpr (std::endian::native == std::endian::little) {
        out.write(entries, count * sizeof(Entry));
    } else {
        for (size_t i = 0; i < count; ++i) entries[i].write(out);
    }
}

}  // namespace records
