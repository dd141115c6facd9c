#include "avi/AviWriter.h"

#include <cstring>
#include <new>
#include <utility>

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

AviWriter::AviWriter(const WriterOptions& options) : options_(options) {}

AviWriter::AviWriter(const char16_t* path, ResumePoint&& at, const WriterOptions& options)
    : options_(options), layout_(at.layout), counts_(at.counts), legacyIndex_(std::move(at.legacyIndex)) {
    size_t videoEntries = 0, audioEntries = 0;
    for (size_t i = at.segmentFirstEntry; i < legacyIndex_.size(); ++i)
        ++(!layout_.audioOnly && legacyIndex_[i].ckid() == videoChunkId() ? videoEntries : audioEntries);
    videoStdIndex_.resumeAt(at.segmentFirstEntry, videoEntries);
    audioStdIndex_.resumeAt(at.segmentFirstEntry, audioEntries);
    if (!file_.openExisting(path, at.end)) return;
    // Entries of segments past the kept ones go: close writes the current
    // segment's own.
    static const uint8_t zeros[16 * superIndexEntries] = {};
    const StreamPositions* streams[2] = {&layout_.video, &layout_.audio};
    for (int k = 0; k < 2; ++k) {
        int64_t superIndexPos = streams[k]->superIndexPos;
        if (superIndexPos <= 0) continue;
        int64_t kept = layout_.riffCount - 1;
        file_.patchU32(superIndexPos + 4, at.superIndexInUse[k]);
        file_.patch(superIndexPos + 24 + 16 * kept, zeros, size_t(16 * (superIndexEntries - kept)));
    }
}

// The adapter goes with the writer; the file is closed by close().
AviWriter::~AviWriter() = default;

void AviWriter::writeChars(const char* text) { file_.write(text, std::strlen(text)); }

void AviWriter::patchSize(int64_t pos) { file_.patchU32(pos - 4, static_cast<uint32_t>(file_.tell() - pos)); }

int64_t AviWriter::beginChunk(const char* id) {
    writeChars(id);
    writeU32(0);
    return file_.tell();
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
    int64_t lengthPos = file_.tell();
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

bool AviWriter::open(const char16_t* pFileName, const StreamSetup& setup) {
    h264Adapter_.reset(new (std::nothrow) h264::H264Adapter(setup.fileFourcc, setup.video.streamfourcc));
    close();
    platform::removeFile(pFileName);
    if (!file_.open(pFileName)) {
        std::u16string reason = platform::lastCreateFailure();
        logFormat(u"Create AVI file failed with error[%d] and hr[%d].", 1, 0);
        logFormat(u"Create AVI file failed: %ls.", reason.c_str());
        close();
        return false;
    }
    counts_.audioCount = 0;
    counts_.videoFrames = 0;
    audio_ = setup.audio;
    videoFourcc_ = setup.video.streamfourcc;
    videoFormat_ = {};
    audioFormat_ = {};
    layout_.audioOnly = !setup.hasVideo;

    writeMainHeader(setup);
    if (setup.hasVideo) writeVideoStreamList(setup.video);
    if (setup.hasAudio) writeAudioStreamList(setup.audio);

    layout_.odmlDataPos = beginChunk("LIST");
    writeChars("odml");
    writeChars("dmlh");
    writeU32(248);
    layout_.dmlhTotalFramesPos = file_.tell();
    for (int i = 0; i < 62; ++i) writeU32(0);
    patchSize(layout_.odmlDataPos);
    patchSize(layout_.hdrlDataPos);

    layout_.moviDataPos = beginChunk("LIST");
    writeChars("movi");
    if (file_.failed()) {
        close();
        return false;
    }
    return true;
}

void AviWriter::writeMainHeader(const StreamSetup& setup) {
    layout_.riffDataPos = beginChunk("RIFF");
    writeChars("AVI ");
    layout_.hdrlDataPos = beginChunk("LIST");
    writeChars("hdrl");
    writeChars("avih");
    writeU32(56);

    uint32_t microSecPerFrame = 0, maxBytesPerSec = 0, flags = 0, streams = 0, suggestedBufferSize = 0;
    uint32_t width = 0, height = 0;
    const VideoStream& video = setup.video;
    if (setup.hasVideo) {
        microSecPerFrame = static_cast<uint32_t>(truncToInt64(1000000.0 / video.framerate));
        maxBytesPerSec = static_cast<uint32_t>(video.maxBitrate / 8);
        flags = 0x10;  // AVIF_HASINDEX
        if (setup.hasAudio) flags |= 0x100;  // AVIF_ISINTERLEAVED
        suggestedBufferSize = 0x00A00000;
        width = static_cast<uint32_t>(video.width);
        height = static_cast<uint32_t>(video.height);
        streams += 1;
    }
    if (setup.hasAudio) {
        streams += 1;
        if (!setup.hasVideo) {
            suggestedBufferSize = 1152;
            flags = 0x910;  // + AVIF_TRUSTCKTYPE
        }
    }
    writeU32(microSecPerFrame);
    writeU32(maxBytesPerSec);
    writeU32(0);  // dwPaddingGranularity
    writeU32(flags);
    layout_.avihTotalFramesPos = file_.tell();
    writeU32(0);  // dwTotalFrames
    writeU32(0);  // dwInitialFrames
    writeU32(streams);
    writeU32(suggestedBufferSize);
    writeU32(width);
    writeU32(height);
    for (int i = 0; i < 4; ++i) writeU32(0);
}

void AviWriter::close() {
    if (!file_.isOpen()) return;
    if (file_.failed()) {
        // Closing patches over a file with a hole or a cut tail would hide
        // the damage; what is there is a prefix repair can complete.
        logFormat(u"The AVI file was not finished: a write failed, so its indexes, sizes and counts are not written; "
                  u"mxmux repair completes it up to the last whole chunk");
        file_.close();
        return;
    }
    flushStandardIndexes();
    patchSize(layout_.moviDataPos);
    writeLegacyIndex();
    patchSize(layout_.riffDataPos);

    const FileLayout& L = layout_;
    file_.patchU32(L.avihTotalFramesPos, L.audioOnly ? counts_.audioCount : counts_.videoFrames);
    if (!L.audioOnly && L.video.lengthPos > 0) file_.patchU32(L.video.lengthPos, counts_.videoFrames);
    if (L.dmlhTotalFramesPos > 0) file_.patchU32(L.dmlhTotalFramesPos, counts_.videoFrames);
    if (L.audio.lengthPos > 0) file_.patchU32(L.audio.lengthPos, counts_.audioCount);
    // Four bytes: nBlockAlign and the zero wBitsPerSample after it.
    if (L.audioBlockAlignPos > 0 && counts_.mp3BlockAlignSeen) file_.patchU32(L.audioBlockAlignPos, counts_.mp3BlockAlign);
    file_.close();
}

uint32_t AviWriter::videoChunkId() const { return fourcc("00dc"); }
uint32_t AviWriter::audioChunkId() const { return layout_.audioOnly ? fourcc("00wb") : fourcc("01wb"); }

}  // namespace avi
