// The header records of hdrl: avih, strh, dmlh.
//
// Every record here is a chunk's data, without the chunk's id and size;
// its offsets count from the first byte of that data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/Fourcc.h"
#include "records/ByteSink.h"
#include "records/Result.h"

namespace records {

// avih dwFlags
constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIF_MUSTUSEINDEX = 0x20;
constexpr uint32_t AVIF_ISINTERLEAVED = 0x100;
constexpr uint32_t AVIF_TRUSTCKTYPE = 0x800;
constexpr uint32_t AVIF_WASCAPTUREFILE = 0x10000;
constexpr uint32_t AVIF_COPYRIGHTED = 0x20000;

// AVIMAINHEADER
struct MainHeader {
    static constexpr uint32_t chunkId = common::fourcc("avih");
    // Ten DWORDs and four reserved ones, 14 * 4 bytes. read() demands all of them and write() puts
    // out exactly as many.
    static constexpr size_t size = 56;
    // Four DWORDs come before the field, 4 * 4. Has to follow any change to the field order in
    // write().
    static constexpr size_t dwTotalFramesOffset = 16;

    uint32_t dwMicroSecPerFrame = 0;
    uint32_t dwMaxBytesPerSec = 0;
    uint32_t dwPaddingGranularity = 0;
    uint32_t dwFlags = 0;
    uint32_t dwTotalFrames = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwStreams = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwWidth = 0;
    uint32_t dwHeight = 0;
    std::array<uint32_t, 4> dwReserved{};

    // Puts the fields out one by one in the order read() takes them; swapping two here without
    // doing the same there would break the round trip.
    template <Sink S>
    void write(S& out) const {
        out.putU32(dwMicroSecPerFrame);
        out.putU32(dwMaxBytesPerSec);
        out.putU32(dwPaddingGranularity);
        out.putU32(dwFlags);
        out.putU32(dwTotalFrames);
        out.putU32(dwInitialFrames);
        out.putU32(dwStreams);
        out.putU32(dwSuggestedBufferSize);
        out.putU32(dwWidth);
        out.putU32(dwHeight);
        for (uint32_t v : dwReserved) out.putU32(v);
    }
    static Result<MainHeader> read(std::span<const uint8_t> data);
    bool operator==(const MainHeader&) const = default;
};

// A rectangle with 16-bit sides: 8 bytes in strh, where a Windows RECT of four LONGs would take 16
// and push the record to 64.
struct Rect16 {
    int16_t left = 0;
    int16_t top = 0;
    int16_t right = 0;
    int16_t bottom = 0;
    bool operator==(const Rect16&) const = default;
};

// AVISTREAMHEADER
struct StreamHeader {
    static constexpr uint32_t chunkId = common::fourcc("strh");
    // Eleven DWORDs, two WORDs and the 8 bytes of rcFrame: 44 + 4 + 8.
    static constexpr size_t size = 56;
    // Seven DWORDs and the WORD pair wPriority and wLanguage come first: 7 * 4 + 4.
    static constexpr size_t dwLengthOffset = 32;

    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwInitialFrames = 0;
    // dwRate / dwScale gives the samples per second: 30000 / 1001 is about 29.97 frames. A zero is
    // the default and read() passes one through unchanged.
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
    Rect16 rcFrame;

    template <Sink S>
    void write(S& out) const {
        out.putU32(fccType);
        out.putU32(fccHandler);
        out.putU32(dwFlags);
        out.putU16(wPriority);
        out.putU16(wLanguage);
        out.putU32(dwInitialFrames);
        out.putU32(dwScale);
        out.putU32(dwRate);
        out.putU32(dwStart);
        out.putU32(dwLength);
        out.putU32(dwSuggestedBufferSize);
        out.putU32(dwQuality);
        out.putU32(dwSampleSize);
        // The casts keep the bit pattern: -1 goes out as 0xFFFF, and the signed read makes it -1
        // again.
        out.putU16(uint16_t(rcFrame.left));
        out.putU16(uint16_t(rcFrame.top));
        out.putU16(uint16_t(rcFrame.right));
        out.putU16(uint16_t(rcFrame.bottom));
    }
    static Result<StreamHeader> read(std::span<const uint8_t> data);
    bool operator==(const StreamHeader&) const = default;
};

// The OpenDML extended header: dwTotalFrames and 61 reserved DWORDs,
// written as zeros. Other writers' dmlh may be shorter than the 248
// bytes; a read needs only dwTotalFrames.
struct OdmlHeader {
    static constexpr uint32_t chunkId = common::fourcc("dmlh");
    static constexpr size_t size = 248;
    static constexpr size_t readSize = 4;
    static constexpr size_t dwTotalFramesOffset = 0;

    uint32_t dwTotalFrames = 0;

    template <Sink S>
    void write(S& out) const {
        out.putU32(dwTotalFrames);
        // Starts at 4 since dwTotalFrames is already out; the last step is i = 244, which makes 61
        // zero DWORDs and 248 bytes in all.
        for (size_t i = 4; i < size; i += 4) out.putU32(0);
    }
    static Result<OdmlHeader> read(std::span<const uint8_t> data);
    bool operator==(const OdmlHeader&) const = default;
};

}  // namespace records
