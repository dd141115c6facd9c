// The video "strl": stream header, format block and super index placeholder,
// and the FFV1 codec private data that arrives later.
#include <cstring>

#include "avi/Arithmetic.h"
#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "codecs/H264Adapter.h"
#include "codecs/Handlers.h"
#include "log/ZQLog.h"
#include "records/WriterRules.h"

namespace avi {

using common::fourcc;

void AviWriter::writeVideoStreamList(const VideoStream& video) {
    uint32_t handler = codecs::handlerFourcc(video.streamfourcc);

    int64_t listStart = beginChunk("LIST");
    writeChars("strl");
    records::StreamHeader h;
    h.fccType = fourcc("vids");
    h.fccHandler = handler;
    h.dwScale = 1000000;
    h.dwRate = static_cast<uint32_t>(truncToInt64(video.framerate * 1000000.0));
    h.dwSuggestedBufferSize = 0x00A00000;
    h.rcFrame.right = int16_t(video.width);
    h.rcFrame.bottom = int16_t(video.height);
    layout_.video.lengthPos = writeStreamHeader(h);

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
    using records::BitmapInfoHeader;
    BitmapInfoHeader f;
    f.biWidth = video.width;
    f.biHeight = video.height;
    f.biPlanes = 1;
    if (handler == fourcc("DIB ")) {
        // RGB 565 in 16 bits, no alpha.
        uint32_t row = (wrapAdd32(wrapMul32(video.width, 16), 31) >> 3) & ~3u;
        f.biBitCount = 16;
        f.biCompression = BitmapInfoHeader::BI_BITFIELDS;
        f.biSizeImage = row * uint32_t(video.height);
        f.colorMasks = {0xF800, 0x07E0, 0x001F, 0};
    } else if (handler == fourcc("MJPG")) {
        f.biBitCount = 24;
        f.biCompression = fourcc("MJPG");
        f.biSizeImage = 921600;
    } else if (video.streamfourcc == fourcc("FFV1")) {
        return writeFfv1Format(f, video);
    } else {
        f.biBitCount = 12;
        f.biCompression = handler;
    }
    f.write(file_);
    return 0;
}

int AviWriter::writeFfv1Format(records::BitmapInfoHeader& f, const VideoStream& video) {
    using records::BitmapInfoHeader;
    const int32_t room = records::ffv1ExtraDataRoom(wrapMul32(video.width, video.height));
    f.biBitCount = 24;
    f.biCompression = video.streamfourcc;
    // biSize counts the area for codec private data that a large frame gets;
    // applyFfv1ExtraData sets it to what the data fills.
    f.biSize = uint32_t(BitmapInfoHeader::size) + uint32_t(room);
    layout_.ffv1FormatSizePos = file_.tell() + int64_t(BitmapInfoHeader::biSizeOffset);
    bool badDimensions = video.width <= 0 || video.height <= 0 || video.width > 32767 || video.height > 32767;
    uint64_t pixels = badDimensions ? 0 : uint64_t(video.width) * uint64_t(video.height);
    if (badDimensions || pixels > 715827882) {
        // A rejected block keeps the fields before biSizeImage, as far as
        // its checks had come.
        records::FixedSink<BitmapInfoHeader::biSizeImageOffset> partial;
        f.write(partial);
        file_.write(partial.bytes().data(), partial.bytes().size());
        if (badDimensions)
            logFormat(u"Invalid or too large video dimensions: %dx%d", video.width, video.height);
        else
            logFormat(u"Video size too large: %llu pixels", static_cast<unsigned long long>(pixels));
        return -1;
    }
    f.biSizeImage = static_cast<uint32_t>((pixels * 3 + 7) >> 3);
    if (room > 0) {
        f.extra.assign(size_t(room), 0);
        layout_.ffv1ExtraDataCapacity = room;
    }
    layout_.ffv1ExtraDataPos = file_.tell() + int64_t(BitmapInfoHeader::extraOffset);
    f.write(file_);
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
    file_.patchU32(L.ffv1FormatSizePos, uint32_t(extraLength) + uint32_t(records::BitmapInfoHeader::size));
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
