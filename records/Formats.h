// The format records of a strf chunk: BITMAPINFOHEADER for video,
// WAVEFORMATEX and its codec extensions for audio. Offsets count from the
// first byte of the strf data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/Fourcc.h"
#include "records/ByteSink.h"
#include "records/Result.h"

namespace records {

constexpr uint32_t formatChunkId = common::fourcc("strf");

// The 40-byte header, then what follows it in the strf: the colour masks of
// BI_BITFIELDS, then trailing bytes (codec private data, or zeroed room for
// it that is filled in later).
struct BitmapInfoHeader {
    static constexpr uint32_t BI_RGB = 0;
    static constexpr uint32_t BI_BITFIELDS = 3;
    static constexpr size_t size = 40;
    static constexpr size_t biSizeOffset = 0;
    static constexpr size_t biSizeImageOffset = 20;
    // Where colour masks or trailing bytes begin.
    static constexpr size_t extraOffset = size;

    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
    // Red, green, blue and alpha; a read fills it only for BI_BITFIELDS,
    // with as many whole DWORDs as follow the header, up to four.
    std::vector<uint32_t> colorMasks;
    std::vector<uint8_t> extra;

    size_t bytes() const { return size + 4 * colorMasks.size() + extra.size(); }

    template <Sink S>
    void write(S& out) const {
        out.putU32(biSize);
        out.putU32(uint32_t(biWidth));
        out.putU32(uint32_t(biHeight));
        out.putU16(biPlanes);
        out.putU16(biBitCount);
        out.putU32(biCompression);
        out.putU32(biSizeImage);
        out.putU32(uint32_t(biXPelsPerMeter));
        out.putU32(uint32_t(biYPelsPerMeter));
        out.putU32(biClrUsed);
        out.putU32(biClrImportant);
        for (uint32_t mask : colorMasks) out.putU32(mask);
        out.write(extra.data(), extra.size());
    }
    static Result<BitmapInfoHeader> read(std::span<const uint8_t> data);
    bool operator==(const BitmapInfoHeader&) const = default;
};

// WAVEFORMATEX; the extension after its 18 bytes follows wFormatTag:
// IMAADPCMWAVEFORMAT's wSamplesPerBlock, or MPEGLAYER3WAVEFORMAT's five
// fields. Other tags (PCM, AC-3) have none. cbSize is written as set; the
// writer sets it to extensionBytes().
struct WaveFormat {
    static constexpr uint16_t pcm = 0x0001;
    static constexpr uint16_t imaAdpcm = 0x0011;
    static constexpr uint16_t mpegLayer3 = 0x0055;
    static constexpr uint16_t ac3 = 0x2000;
    static constexpr size_t size = 18;
    // PCMWAVEFORMAT, the form without cbSize: the least a read accepts.
    static constexpr size_t readSize = 16;
    static constexpr size_t nBlockAlignOffset = 12;
    static constexpr size_t extensionOffset = size;

    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    // IMA ADPCM
    uint16_t wSamplesPerBlock = 0;
    // MPEG layer 3
    uint16_t wID = 0;
    uint32_t fdwFlags = 0;
    uint16_t nBlockSize = 0;
    uint16_t nFramesPerBlock = 0;
    uint16_t nCodecDelay = 0;

    static constexpr size_t extensionBytes(uint16_t tag) {
        return tag == imaAdpcm ? 2 : tag == mpegLayer3 ? 12 : 0;
    }
    size_t bytes() const { return size + extensionBytes(wFormatTag); }

    template <Sink S>
    void write(S& out) const {
        out.putU16(wFormatTag);
        out.putU16(nChannels);
        out.putU32(nSamplesPerSec);
        out.putU32(nAvgBytesPerSec);
        out.putU16(nBlockAlign);
        out.putU16(wBitsPerSample);
        out.putU16(cbSize);
        if (wFormatTag == imaAdpcm) {
            out.putU16(wSamplesPerBlock);
        } else if (wFormatTag == mpegLayer3) {
            out.putU16(wID);
            out.putU32(fdwFlags);
            out.putU16(nBlockSize);
            out.putU16(nFramesPerBlock);
            out.putU16(nCodecDelay);
        }
    }
    // A 16-byte block reads with cbSize 0; an extension is read when the
    // block holds all of it, else its fields stay 0.
    static Result<WaveFormat> read(std::span<const uint8_t> data);
    bool operator==(const WaveFormat&) const = default;
};

}  // namespace records
