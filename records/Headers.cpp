// The header records' reads: a size check first, then the fields in file order.
#include "records/Headers.h"

#include "records/Cursor.h"

namespace records {

// Fails before any field is touched when fewer than 56 bytes are given; bytes past those are
// ignored, so a longer avih still reads.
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
    // Kept rather than skipped, so that write() puts the same values back and operator== sees a
    // difference here.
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
    // Signed, unlike the fields before: the bytes FF FF give -1, which write() turns back into
    // 0xFFFF.
    h.rcFrame.left = c.i16();
    h.rcFrame.top = c.i16();
    h.rcFrame.right = c.i16();
    h.rcFrame.bottom = c.i16();
    return h;
}

Result<OdmlHeader> OdmlHeader::read(std::span<const uint8_t> data) {
    // Checks against readSize, not size: a 4-byte dmlh is accepted, a 3-byte one fails with "dmlh:
    // 3 bytes, needs 4".
    if (data.size() < readSize) return Result<OdmlHeader>::failure(tooShort("dmlh", data.size(), readSize));
    OdmlHeader h;
    h.dwTotalFrames = Cursor(data).u32();
    return h;
}

}  // namespace records
