// The video "strl": stream header, format block and super index placeholder,
// and the FFV1 codec private data that arrives later.
#include <cstring>

#include "avi/Arithmetic.h"
#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "avi/StreamLists.h"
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

void writeBitmapInfoHeader(AviWriter& w, const BITMAPINFOHEADER& h) {
    w.writeU32(h.biSize);
    w.writeU32(uint32_t(h.biWidth));
    w.writeU32(uint32_t(h.biHeight));
    w.writeU16(h.biPlanes);
    w.writeU16(h.biBitCount);
    w.writeU32(h.biCompression);
    w.writeU32(h.biSizeImage);
    w.writeU32(uint32_t(h.biXPelsPerMeter));
    w.writeU32(uint32_t(h.biYPelsPerMeter));
    w.writeU32(h.biClrUsed);
    w.writeU32(h.biClrImportant);
}

}  // namespace

void AviWriter::writeVideoStreamList(const EncParam* pEncParam) {
    const VideoParams& video = pEncParam->video;
    uint32_t handler = handlerFourcc(video.streamfourcc);

    int64_t listStart = beginChunk("LIST");
    writeChars("strl");
    videoLengthPos = writeStreamHeader({"vids", handler, 1000000,
                                        static_cast<uint32_t>(truncToInt64(video.framerate * 1000000.0)),
                                        0x00A00000, 0, uint16_t(video.width), uint16_t(video.height)});

    int64_t strfStart = beginChunk("strf");
    // A rejected FFV1 block (-1) keeps the bytes written so far; the list is
    // measured from the file position all the same.
    writeVideoFormat(handler, pEncParam);
    patchSize(strfStart);

    videoSuperIndexPos = beginChunk("indx");
    writeSuperIndexPlaceholder(videoChunkId());
    patchSize(videoSuperIndexPos);

    patchSize(listStart);
}

int AviWriter::writeVideoFormat(uint32_t handler, const EncParam* pEncParam) {
    const VideoParams& video = pEncParam->video;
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
        videoFormat.biSize = 40;
        videoFormat.biWidth = video.width;
        videoFormat.biHeight = video.height;
        videoFormat.biPlanes = 1;
        videoFormat.biBitCount = 24;
        videoFormat.biCompression = fourcc("MJPG");
        videoFormat.biSizeImage = 921600;
        writeBitmapInfoHeader(*this, videoFormat);
        return 0;
    }
    if (video.streamfourcc == fourcc("FFV1")) {
        bool large = wrapMul32(video.width, video.height) > ffv1LargePixels;
        ffv1FormatSizePos = file.tell();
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
        ffv1ExtraDataPos = file.tell();
        if (large) {
            for (int i = 0; i < ffv1ExtraDataArea / 4; ++i) writeU32(0);
            ffv1ExtraDataCapacity = ffv1ExtraDataArea;
        }
        return 0;
    }
    videoFormat.biSize = 40;
    videoFormat.biWidth = video.width;
    videoFormat.biHeight = video.height;
    videoFormat.biPlanes = 1;
    videoFormat.biBitCount = 12;
    videoFormat.biCompression = handler;
    writeBitmapInfoHeader(*this, videoFormat);
    return 0;
}

void AviWriter::applyFfv1ExtraData(const uint8_t* extraData, int32_t extraLength) {
    // The area is the only place the data may go: past it stands the "indx"
    // chunk, and an unrecorded position would be the start of the file.
    if (ffv1FormatSizePos == 0 || ffv1ExtraDataPos == 0 || extraLength < 0 ||
        extraLength > ffv1ExtraDataCapacity || (extraLength > 0 && !extraData)) {
        logFormat(u"FFV1 extradata of %d bytes does not fit the %d-byte area of the format block; not written",
                  extraLength, ffv1ExtraDataPos == 0 ? 0 : ffv1ExtraDataCapacity);
        return;
    }
    int64_t p = file.tell();
    file.seek(ffv1FormatSizePos);
    writeU32(uint32_t(extraLength) + 40);
    file.seek(ffv1ExtraDataPos);
    file.write(extraData, size_t(extraLength));
    file.seek(p);
}

}  // namespace avi
