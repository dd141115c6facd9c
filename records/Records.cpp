// The records' reads: a size check first, then the fields in file order.
#include <string>

#include "common/LittleEndian.h"
#include "records/Formats.h"
#include "records/Headers.h"
#include "records/Indexes.h"

namespace records {

std::string tooShort(const char* record, size_t have, size_t need) {
    return std::string(record) + ": " + std::to_string(have) + " bytes, needs " + std::to_string(need);
}

namespace {

// Callers check the size first.
class Cursor {
public:
    // Keeps only the start pointer: the end is not stored, so no read below can notice running
    // past it. The bytes have to outlive the Cursor.
    explicit Cursor(std::span<const uint8_t> data) : p_(data.data()) {}
    uint8_t u8() { return *p_++; }
    uint16_t u16() {
        uint16_t v = uint16_t(common::loadLE16(p_));
        p_ += 2;
        return v;
    }
    // The same 16 bits taken as two's complement: 0xFFFE gives -2.
    int16_t i16() { return int16_t(u16()); }
    uint32_t u32() {
        uint32_t v = common::loadLE32(p_);
        p_ += 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    uint64_t u64() {
        uint64_t v = common::loadLE64(p_);
        p_ += 8;
        return v;
    }

private:
    const uint8_t* p_;
};

}  // namespace

// The size test covers the 14 DWORD reads below, 14 * 4 = 56 bytes; a new field needs size raised
// with it.
Result<MainHeader> MainHeader::read(std::span<const uint8_t> data) {
    if (data.size() < size) return Result<MainHeader>::failure(tooShort("avih", data.size(), size));
    Cursor c(data);
    MainHeader h;
    h.dwMicroSecPerFrame = c.u32();
    h.dwMaxBytesPerSec = c.u32();
    h.dwPaddingGranularity = c.u32();
    h.dwFlags = c.u32();
    h.dwTotalFrames = c.u32();
    h.dwInitialFrames = c.u32();
    h.dwStreams = c.u32();
    h.dwSuggestedBufferSize = c.u32();
    h.dwWidth = c.u32();
    h.dwHeight = c.u32();
    for (uint32_t& v : h.dwReserved) v = c.u32();
    return h;
}

Result<StreamHeader> StreamHeader::read(std::span<const uint8_t> data) {
    if (data.size() < size) return Result<StreamHeader>::failure(tooShort("strh", data.size(), size));
    Cursor c(data);
    StreamHeader h;
    h.fccType = c.u32();
    h.fccHandler = c.u32();
    h.dwFlags = c.u32();
    h.wPriority = c.u16();
    h.wLanguage = c.u16();
    h.dwInitialFrames = c.u32();
    h.dwScale = c.u32();
    h.dwRate = c.u32();
    h.dwStart = c.u32();
    h.dwLength = c.u32();
    h.dwSuggestedBufferSize = c.u32();
    h.dwQuality = c.u32();
    h.dwSampleSize = c.u32();
    h.rcFrame.left = c.i16();
    h.rcFrame.top = c.i16();
    h.rcFrame.right = c.i16();
    h.rcFrame.bottom = c.i16();
    return h;
}

Result<OdmlHeader> OdmlHeader::read(std::span<const uint8_t> data) {
    if (data.size() < readSize) return Result<OdmlHeader>::failure(tooShort("dmlh", data.size(), readSize));
    OdmlHeader h;
    h.dwTotalFrames = Cursor(data).u32();
    return h;
}

// Reads the fixed header, then splits what follows into colour masks and extra bytes. Nothing
// after the header is dropped: each byte ends up in colorMasks or in extra.
Result<BitmapInfoHeader> BitmapInfoHeader::read(std::span<const uint8_t> data) {
    if (data.size() < size)
        return Result<BitmapInfoHeader>::failure(tooShort("BITMAPINFOHEADER", data.size(), size));
    Cursor c(data);
    BitmapInfoHeader h;
    h.biSize = c.u32();
    h.biWidth = c.i32();
    // Signed, as a negative biHeight marks a top-down picture; an unsigned read would turn -480
    // into 4294966816.
    h.biHeight = c.i32();
    h.biPlanes = c.u16();
    h.biBitCount = c.u16();
    h.biCompression = c.u32();
    h.biSizeImage = c.u32();
    h.biXPelsPerMeter = c.i32();
    h.biYPelsPerMeter = c.i32();
    h.biClrUsed = c.u32();
    h.biClrImportant = c.u32();
    // The fields above add up to 40 bytes, so c and rest now stand at the same byte, and the masks
    // read through c are cut off rest below.
    std::span<const uint8_t> rest = data.subspan(size);
    if (h.biCompression == BI_BITFIELDS) {
        // Whole DWORDs only, at most four: 12 bytes left give 3 masks, 20 give 4 and leave 4 for
        // extra, 6 give 1 and leave 2. Fewer than 4 bytes give none.
        size_t masks = rest.size() / 4 < 4 ? rest.size() / 4 : 4;
        for (size_t i = 0; i < masks; ++i) h.colorMasks.push_back(c.u32());
        rest = rest.subspan(4 * masks);
    }
    h.extra.assign(rest.begin(), rest.end());
    return h;
}

// Reads in up to three stages, each behind its own size check; a format that ends after an early
// stage is still a success, its later fields left at their defaults.
Result<WaveFormat> WaveFormat::read(std::span<const uint8_t> data) {
    if (data.size() < readSize) return Result<WaveFormat>::failure(tooShort("WAVEFORMATEX", data.size(), readSize));
    Cursor c(data);
    WaveFormat f;
    f.wFormatTag = c.u16();
    f.nChannels = c.u16();
    f.nSamplesPerSec = c.u32();
    f.nAvgBytesPerSec = c.u32();
    f.nBlockAlign = c.u16();
    f.wBitsPerSample = c.u16();
    // The fields so far take 16 bytes, the older form without cbSize that PCM files often use.
    if (data.size() < size) return f;
    f.cbSize = c.u16();
    // Decided by the format tag's extensionBytes(), not by the cbSize just read. An extension that
    // is cut off is left out whole, never half filled.
    if (data.size() < size + extensionBytes(f.wFormatTag)) return f;
    if (f.wFormatTag == imaAdpcm) {
        f.wSamplesPerBlock = c.u16();
    } else if (f.wFormatTag == mpegLayer3) {
        f.wID = c.u16();
        f.fdwFlags = c.u32();
        f.nBlockSize = c.u16();
        f.nFramesPerBlock = c.u16();
        f.nCodecDelay = c.u16();
    }
    return f;
}

Result<SuperIndexEntry> SuperIndexEntry::read(std::span<const uint8_t> data) {
    if (data.size() < size) return Result<SuperIndexEntry>::failure(tooShort("indx entry", data.size(), size));
    Cursor c(data);
    SuperIndexEntry e;
    e.qwOffset = c.u64();
    e.dwSize = c.u32();
    e.dwDuration = c.u32();
    return e;
}

Result<SuperIndex> SuperIndex::read(std::span<const uint8_t> data) {
    if (data.size() < size) return Result<SuperIndex>::failure(tooShort("indx", data.size(), size));
    Cursor c(data);
    SuperIndex x;
    x.wLongsPerEntry = c.u16();
    x.bIndexSubType = c.u8();
    x.bIndexType = c.u8();
    // Bytes 4 to 7, matching nEntriesInUseOffset; the entries themselves start after the 12
    // reserved bytes, at 24.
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
    // Being relative, 32 bits are enough even in a file past 4 GiB: the position is qwBaseOffset +
    // dwOffset, to be added in 64 bits.
    e.dwOffset = c.u32();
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
    // Just 32 bits with no 64-bit base in the record, unlike a standard index; stored as found.
    e.dwChunkOffset = c.u32();
    e.dwChunkLength = c.u32();
    return e;
}

}  // namespace records
