// The format records' reads: a size check first, then the fields in file order.
#include "records/Formats.h"

#include "records/Cursor.h"

namespace records {

// Both reads turn strf bytes into a record, or into a failure when the fixed part is incomplete.
// The cursor does no bounds checks, so each further group of fields is read only after the
// remaining size has been compared. Whatever follows a bitmap header is kept as masks or extra
// bytes, whereas bytes after the known wave fields are ignored.
Result<BitmapInfoHeader> BitmapInfoHeader::read(std::span<const uint8_t> data) {
    if (data.size() < size)
        return Result<BitmapInfoHeader>::failure(tooShort("BITMAPINFOHEADER", data.size(), size));
    Cursor c(data);
    BitmapInfoHeader h;
    h.biSize = c.u32();
    h.biWidth = c.i32();
    h.biHeight = c.i32();
    h.biPlanes = c.u16();
    h.biBitCount = c.u16();
    h.biCompression = c.u32();
    h.biSizeImage = c.u32();
    h.biXPelsPerMeter = c.i32();
    h.biYPelsPerMeter = c.i32();
    h.biClrUsed = c.u32();
    h.biClrImportant = c.u32();
    std::span<const uint8_t> rest = data.subspan(size);
    if (h.biCompression == BI_BITFIELDS) {
        // Whole DWORDs only, at most four: 10 bytes after the header give 2 masks and leave 2
        // bytes for extra.
        size_t masks = rest.size() / 4 < 4 ? rest.size() / 4 : 4;
        for (size_t i = 0; i < masks; ++i) h.colorMasks.push_back(c.u32());
        rest = rest.subspan(4 * masks);
    }
    h.extra.assign(rest.begin(), rest.end());
    return h;
}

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
    if (data.size() < size) return f;
    f.cbSize = c.u16();
    // The tag decides the length needed, not cbSize: MPEG layer 3 needs 18 + 12 = 30 bytes.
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

}  // namespace records
