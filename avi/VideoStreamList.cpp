// The video "strl": stream header, format block and super index placeholder,
// and the FFV1 codec private data that arrives later.
#include <cstring>

#include "avi/Arithmetic.h"
#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "avi/StreamLists.h"
#include "codecs/H264Adapter.h"
#include "log/ZQLog.h"

namespace avi {

uint32_t handlerFourcc(uint32_t streamfourcc) {
    switch (streamfourcc) {
        case fourcc("Xvid"): return fourcc("XVID");
        case fourcc("DIVX"): return fourcc("DX50");
        case fourcc("565 "): return fourcc("DIB ");
        case fourcc("A264"):
        case fourcc("AAVC"):
        case fourcc("N264"):
        case fourcc("E264"):
        case fourcc("HAVC"):
        case fourcc("havc"):
        case fourcc("I264"): return fourcc("H264");
        case fourcc("IMP2"): return fourcc("mpg2");
        default: return streamfourcc;
    }
}

namespace {

constexpr int32_t ffv1LargePixels = 414720;   // 720 x 576
constexpr int32_t ffv1ExtraDataArea = 128;

}  // namespace

void AviWriter::writeBitmapInfoHeader(const BITMAPINFOHEADER& h) {
    writeU32(h.biSize);
    writeU32(uint32_t(h.biWidth));
    writeU32(uint32_t(h.biHeight));
    writeU16(h.biPlanes);
    writeU16(h.biBitCount);
    writeU32(h.biCompression);
    writeU32(h.biSizeImage);
    writeU32(uint32_t(h.biXPelsPerMeter));
    writeU32(uint32_t(h.biYPelsPerMeter));
    writeU32(h.biClrUsed);
    writeU32(h.biClrImportant);
}

void AviWriter::writeVideoStreamList(const VideoStream& video) {
    uint32_t handler = handlerFourcc(video.streamfourcc);

    int64_t listStart = beginChunk("LIST");
    writeChars("strl");
    layout_.video.lengthPos = writeStreamHeader({"vids", handler, 1000000,
                                        static_cast<uint32_t>(truncToInt64(video.framerate * 1000000.0)),
                                        0x00A00000, 0, uint16_t(video.width), uint16_t(video.height)});

    int64_t strfStart = beginChunk("strf");
    // A rejected FFV1 block (-1) keeps the bytes written so far; the list is
    // measured from the file position all the same.
    writeVideoFormat(handler, video);
    patchSize(strfStart);

    layout_.video.superIndexPos = beginChunk("indx");
    writeSuperIndexPlaceholder(videoChunkId());
    patchSize(layout_.video.superIndexPos);

    patchSize(listStart);
}

int AviWriter::writeVideoFormat(uint32_t handler, const VideoStream& video) {
    if (handler == fourcc("DIB ")) {
        uint32_t row = (wrapAdd32(wrapMul32(video.width, 16), 31) >> 3) & ~3u;
        uint8_t block[56] = {};
        storeLE32(block + 0, 40);
        storeLE32(block + 4, uint32_t(video.width));
        storeLE32(block + 8, uint32_t(video.height));
        storeLE16(block + 12, 1);
        storeLE16(block + 14, 16);
        storeLE32(block + 16, 3);  // BI_BITFIELDS
        storeLE32(block + 20, row * uint32_t(video.height));
        storeLE32(block + 40, 0xF800);
        storeLE32(block + 44, 0x07E0);
        storeLE32(block + 48, 0x001F);
        // Bytes through the byte writers, so the block is byte-order neutral.
        for (int i = 0; i < 56; i += 4) writeU32(loadLE32(block + i));
        return 0;
    }
    if (handler == fourcc("MJPG")) {
        videoFormat_.biSize = 40;
        videoFormat_.biWidth = video.width;
        videoFormat_.biHeight = video.height;
        videoFormat_.biPlanes = 1;
        videoFormat_.biBitCount = 24;
        videoFormat_.biCompression = fourcc("MJPG");
        videoFormat_.biSizeImage = 921600;
        writeBitmapInfoHeader(videoFormat_);
        return 0;
    }
    if (video.streamfourcc == fourcc("FFV1")) {
        bool large = wrapMul32(video.width, video.height) > ffv1LargePixels;
        layout_.ffv1FormatSizePos = file_.tell();
        writeU32(large ? 168 : 40);
        writeU32(uint32_t(video.width));
        writeU32(uint32_t(video.height));
        writeU16(1);
        writeU16(24);
        writeU32(video.streamfourcc);
        if (video.width <= 0 || video.height <= 0 || video.width > 32767 || video.height > 32767) {
            logFormat(u"Invalid or too large video dimensions: %dx%d", video.width, video.height);
            return -1;
        }
        uint64_t pixels = uint64_t(video.width) * uint64_t(video.height);
        if (pixels > 715827882) {
            logFormat(u"Video size too large: %llu pixels", static_cast<unsigned long long>(pixels));
            return -1;
        }
        writeU32(static_cast<uint32_t>((pixels * 3 + 7) >> 3));
        for (int i = 0; i < 4; ++i) writeU32(0);
        layout_.ffv1ExtraDataPos = file_.tell();
        if (large) {
            for (int i = 0; i < ffv1ExtraDataArea / 4; ++i) writeU32(0);
            layout_.ffv1ExtraDataCapacity = ffv1ExtraDataArea;
        }
        return 0;
    }
    videoFormat_.biSize = 40;
    videoFormat_.biWidth = video.width;
    videoFormat_.biHeight = video.height;
    videoFormat_.biPlanes = 1;
    videoFormat_.biBitCount = 12;
    videoFormat_.biCompression = handler;
    writeBitmapInfoHeader(videoFormat_);
    return 0;
}

void AviWriter::applyFfv1ExtraData(const uint8_t* extraData, int32_t extraLength) {
    // The area is the only place the data may go: past it stands the "indx"
    // chunk, and an unrecorded position would be the start of the file.
    const FileLayout& L = layout_;
    if (L.ffv1FormatSizePos == 0 || L.ffv1ExtraDataPos == 0 || extraLength < 0 ||
        extraLength > L.ffv1ExtraDataCapacity || (extraLength > 0 && !extraData)) {
        logFormat(u"FFV1 extradata of %d bytes does not fit the %d-byte area of the format block; not written",
                  extraLength, L.ffv1ExtraDataPos == 0 ? 0 : L.ffv1ExtraDataCapacity);
        return;
    }
    file_.patchU32(L.ffv1FormatSizePos, uint32_t(extraLength) + 40);
    file_.patch(L.ffv1ExtraDataPos, extraData, size_t(extraLength));
}

void AviWriter::applyExtraData(const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData,
                               int32_t extraLength) {
    if (videoFourcc_ == fourcc("FFV1")) {
        applyFfv1ExtraData(extraData, extraLength);
        return;
    }
    if (h264Adapter_) h264Adapter_->setParameterSets(auxData, auxLength, extraData, extraLength);
}

}  // namespace avi
