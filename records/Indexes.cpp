// The index records' reads: a size check first, then the fields in file order.
#include "records/Indexes.h"

#include "records/Cursor.h"

namespace records {

// Reads the first 16 bytes of data only, so data has to start at the entry itself, at
// entryOffset(n) within indx.
Result<SuperIndexEntry> SuperIndexEntry::read(std::span<const uint8_t> data) {
    if (data.size() < size) return Result<SuperIndexEntry>::failure(tooShort("indx entry", data.size(), size));
    Cursor c(data);
    SuperIndexEntry e;
    e.qwOffset = c.u64();
    e.dwSize = c.u32();
    e.dwDuration = c.u32();
    return e;
}

// Takes the 24-byte head alone. nEntriesInUse is stored as found; capacity() tells how many
// entries a chunk has room for.
Result<SuperIndex> SuperIndex::read(std::span<const uint8_t> data) {
    if (data.size() < size) return Result<SuperIndex>::failure(tooShort("indx", data.size(), size));
    Cursor c(data);
    SuperIndex x;
    x.wLongsPerEntry = c.u16();
    // The subtype byte comes first in the file, which is why write() puts it in the low half of
    // its 16-bit value.
    x.bIndexSubType = c.u8();
    x.bIndexType = c.u8();
    x.nEntriesInUse = c.u32();
    x.dwChunkId = c.u32();
    for (uint32_t& v : x.dwReserved) v = c.u32();
    return x;
}

Result<StandardIndexEntry> StandardIndexEntry::read(std::span<const uint8_t> data) {
    if (data.size() < size)
        return Result<StandardIndexEntry>::failure(tooShort("standard index entry", data.size(), size));
    Cursor c(data);
    StandardIndexEntry e;
    e.dwOffset = c.u32();
    // Still holds the delta frame bit: 0x80000200 is a non-key chunk of 512 bytes, split by
    // isDeltaFrame() and chunkSize().
    e.dwSize = c.u32();
    return e;
}

Result<StandardIndex> StandardIndex::read(std::span<const uint8_t> data) {
    if (data.size() < size) return Result<StandardIndex>::failure(tooShort("standard index", data.size(), size));
    Cursor c(data);
    StandardIndex x;
    x.wLongsPerEntry = c.u16();
    x.bIndexSubType = c.u8();
    x.bIndexType = c.u8();
    x.nEntriesInUse = c.u32();
    x.dwChunkId = c.u32();
    // Sits at byte 12, off an 8-byte boundary, so the struct in memory can have padding here that
    // the file lacks.
    x.qwBaseOffset = c.u64();
    x.dwReserved3 = c.u32();
    return x;
}

Result<LegacyIndexEntry> LegacyIndexEntry::read(std::span<const uint8_t> data) {
    if (data.size() < size) return Result<LegacyIndexEntry>::failure(tooShort("idx1 entry", data.size(), size));
    Cursor c(data);
    LegacyIndexEntry e;
    e.ckid = c.u32();
    e.dwFlags = c.u32();
    e.dwChunkOffset = c.u32();
    e.dwChunkLength = c.u32();
    return e;
}

}  // namespace records
