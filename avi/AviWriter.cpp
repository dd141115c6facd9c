#include "avi/AviWriter.h"

#include <cstring>
#include <new>

#include "avi/Arithmetic.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "platform/Platform.h"
#include "codecs/H264Adapter.h"
#include "log/ZQLog.h"

namespace avi {

void AudioFormat::serialize(uint8_t out[bytes]) const {
    std::memset(out, 0, bytes);
    storeLE16(out + 0, wFormatTag);
    storeLE16(out + 2, nChannels);
    storeLE32(out + 4, nSamplesPerSec);
    storeLE32(out + 8, nAvgBytesPerSec);
    storeLE16(out + 12, nBlockAlign);
    storeLE16(out + 14, wBitsPerSample);
    storeLE16(out + 16, cbSize);
    if (wFormatTag == 0x0011) {
        storeLE16(out + 18, wSamplesPerBlock);
    } else {
        storeLE16(out + 18, wID);
        storeLE32(out + 20, fdwFlags);
        storeLE16(out + 24, nBlockSize);
        storeLE16(out + 26, nFramesPerBlock);
        storeLE16(out + 28, nCodecDelay);
    }
}

AviWriter::AviWriter() = default;

// The adapter goes with the writer; the file is closed by close().
AviWriter::~AviWriter() = default;

void AviWriter::writeChars(const char* text) { file.write(text, std::strlen(text)); }

void AviWriter::patchSize(int64_t pos) {
    int64_t p = file.tell();
    file.seek(pos - 4);
    writeU32(static_cast<uint32_t>(p - pos));
    file.seek(p);
}

int64_t AviWriter::beginChunk(const char* id) {
    writeChars(id);
    writeU32(0);
    return file.tell();
}

int64_t AviWriter::writeStreamHeader(const StreamHeader& h) {
    int64_t start = beginChunk("strh");
    writeChars(h.fccType);
    writeU32(h.fccHandler);
    writeU32(0);  // dwFlags
    writeU16(0);  // wPriority
    writeU16(0);  // wLanguage
    writeU32(0);  // dwInitialFrames
    writeU32(h.dwScale);
    writeU32(h.dwRate);
    writeU32(0);  // dwStart
    int64_t lengthPos = file.tell();
    writeU32(0);  // dwLength, written at close
    writeU32(h.dwSuggestedBufferSize);
    writeU32(0);  // dwQuality
    writeU32(h.dwSampleSize);
    writeU16(0);  // rcFrame
    writeU16(0);
    writeU16(h.rcFrameRight);
    writeU16(h.rcFrameBottom);
    patchSize(start);
    return lengthPos;
}

bool AviWriter::open(const char16_t* pFileName, const EncParam* pEncParam) {
    h264Adapter.reset(new (std::nothrow) h264::H264Adapter(pEncParam->fileFourcc, pEncParam->video.streamfourcc));
    close();
    platform::removeFile(pFileName);
    if (!file.open(pFileName)) {
        std::u16string reason = platform::lastCreateFailure();
        logFormat(u"Create AVI file failed with error[%d] and hr[%d].", 1, 0);
        logFormat(u"Create AVI file failed: %ls.", reason.c_str());
        close();
        return false;
    }
    audioChunkCount = 0;
    videoFrameCount = 0;
    audioParams = pEncParam->audio;
    videoParams = pEncParam->video;
    videoFormat = {};
    audioFormat = {};
    audioOnly = pEncParam->noVideo;

    writeMainHeader(pEncParam);
    if (pEncParam->noVideo == 0) writeVideoStreamList(pEncParam);
    if (pEncParam->noAudio == 0) writeAudioStreamList(pEncParam);

    odmlDataPos = beginChunk("LIST");
    writeChars("odml");
    writeChars("dmlh");
    writeU32(248);
    dmlhTotalFramesPos = file.tell();
    for (int i = 0; i < 62; ++i) writeU32(0);
    patchSize(odmlDataPos);
    patchSize(hdrlDataPos);

    moviDataPos = beginChunk("LIST");
    writeChars("movi");
    if (file.failed()) {
        close();
        return false;
    }
    return true;
}

void AviWriter::writeMainHeader(const EncParam* pEncParam) {
    riffDataPos = beginChunk("RIFF");
    writeChars("AVI ");
    hdrlDataPos = beginChunk("LIST");
    writeChars("hdrl");
    writeChars("avih");
    writeU32(56);

    uint32_t microSecPerFrame = 0, maxBytesPerSec = 0, flags = 0, streams = 0, suggestedBufferSize = 0;
    uint32_t width = 0, height = 0;
    const VideoParams& video = pEncParam->video;
    if (pEncParam->noVideo == 0) {
        microSecPerFrame = static_cast<uint32_t>(truncToInt64(1000000.0 / video.framerate));
        maxBytesPerSec = static_cast<uint32_t>(video.maxBitrate / 8);
        flags = 0x10;  // AVIF_HASINDEX
        if (pEncParam->noAudio == 0) flags |= 0x100;  // AVIF_ISINTERLEAVED
        suggestedBufferSize = 0x00A00000;
        width = static_cast<uint32_t>(video.width);
        height = static_cast<uint32_t>(video.height);
        streams += 1;
    }
    if (pEncParam->noAudio == 0) {
        streams += 1;
        if (pEncParam->noVideo != 0) {
            suggestedBufferSize = 1152;
            flags = 0x910;  // + AVIF_TRUSTCKTYPE
        }
    }
    writeU32(microSecPerFrame);
    writeU32(maxBytesPerSec);
    writeU32(0);  // dwPaddingGranularity
    writeU32(flags);
    avihTotalFramesPos = file.tell();
    writeU32(0);  // dwTotalFrames
    writeU32(0);  // dwInitialFrames
    writeU32(streams);
    writeU32(suggestedBufferSize);
    writeU32(width);
    writeU32(height);
    for (int i = 0; i < 4; ++i) writeU32(0);
}

void AviWriter::close() {
    if (!file.isOpen()) return;
    if (file.failed()) {
        // Closing patches over a file with a hole or a cut tail would hide
        // the damage; what is there is a prefix repair can complete.
        logFormat(u"The AVI file was not finished: a write failed, so its indexes, sizes and counts are not written; "
                  u"mxmux repair completes it up to the last whole chunk");
        file.close();
        return;
    }
    flushStandardIndexes();
    patchSize(moviDataPos);
    writeLegacyIndex();
    patchSize(riffDataPos);

    file.seek(avihTotalFramesPos);
    writeU32(audioOnly ? audioChunkCount : videoFrameCount);
    if (!audioOnly && videoLengthPos > 0) {
        file.seek(videoLengthPos);
        writeU32(videoFrameCount);
    }
    if (dmlhTotalFramesPos > 0) {
        file.seek(dmlhTotalFramesPos);
        writeU32(videoFrameCount);
    }
    if (audioLengthPos > 0) {
        file.seek(audioLengthPos);
        writeU32(audioChunkCount);
    }
    // Four bytes: nBlockAlign and the zero wBitsPerSample after it.
    if (audioBlockAlignPos > 0 && mp3BlockAlignSeen) {
        file.seek(audioBlockAlignPos);
        writeU32(mp3BlockAlign);
    }
    file.close();
}

uint32_t AviWriter::videoChunkId() const { return fourcc("00dc"); }
uint32_t AviWriter::audioChunkId() const { return audioOnly ? fourcc("00wb") : fourcc("01wb"); }

}  // namespace avi
