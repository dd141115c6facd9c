// AviWriter: one output file, written front to back in one pass with
// placeholders that are back-patched through recorded positions.
#pragma once

#include <cstdint>
#include <memory>

#include "avi/IndexEntry.h"
#include "avi/OutputStream.h"
#include <mx_qorn/mx_qorn.h>

namespace h264 {
class H264Adapter;
}

namespace avi {

constexpr int64_t segmentLimit = 1073741824;  // 1 GiB of RIFF data
constexpr int superIndexEntries = 256;        // room in each "indx"

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

// WAVEFORMATEX with room for the extensions written here: IMA ADPCM's
// wSamplesPerBlock and the 12 bytes of MPEG layer 3.
struct AudioFormat {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
    // extension, by codec
    uint16_t wSamplesPerBlock;  // IMA ADPCM, at offset 18
    uint16_t wID;               // MPEG layer 3, offsets 18..29
    uint32_t fdwFlags;
    uint16_t nBlockSize;
    uint16_t nFramesPerBlock;
    uint16_t nCodecDelay;

    static constexpr int bytes = 30;
    // The first 18 + cbSize bytes are the "strf" data.
    void serialize(uint8_t out[bytes]) const;
};

// The values of a "strh" that differ between streams.
struct StreamHeader {
    const char* fccType;
    uint32_t fccHandler;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwSampleSize;
    uint16_t rcFrameRight;
    uint16_t rcFrameBottom;
};

// The five audio stream-header values that fillAudioFormat decides.
struct AudioStreamHeaderValues {
    uint32_t fccHandler = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwSampleSize = 0;
};

class AviWriter {
public:
    AviWriter();
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    bool open(const char16_t* pFileName, const EncParam* pEncParam);
    void close();

    int writeVideoFrame(uint8_t* data, int32_t length, int isKeyFrame);
    int writeAudioBuffer(const uint8_t* data, int32_t length, const int32_t* frameSizes);
    void applyExtraData(const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData, int32_t extraLength);

    // Byte writers: every integer of the file goes through these.
    void writeU32(uint32_t value) { file.putU32(value); }
    void writeU16(uint32_t value) { file.putU16(value); }
    void writeChars(const char* text);
    void patchSize(int64_t pos);
    // A chunk or list header with a size still open: the position to patch from.
    int64_t beginChunk(const char* id);
    // The "strh" chunk; returns the position of its dwLength.
    int64_t writeStreamHeader(const StreamHeader& header);

    // Steps, public for the tests that check them in isolation.
    void writeMainHeader(const EncParam* pEncParam);
    void writeVideoStreamList(const EncParam* pEncParam);
    int writeVideoFormat(uint32_t handlerFourcc, const EncParam* pEncParam);
    void writeAudioStreamList(const EncParam* pEncParam);
    void fillAudioFormat(AudioFormat& format, const EncParam* pEncParam, AudioStreamHeaderValues& header);
    void writeSuperIndexPlaceholder(uint32_t chunkId);
    void flushStandardIndexes();
    void writeLegacyIndex();
    void startSegment();
    void applyFfv1ExtraData(const uint8_t* extraData, int32_t extraLength);

    uint32_t videoChunkId() const;
    uint32_t audioChunkId() const;

    // Fields, in the order of the file's description.
    OutputStream file;
    BITMAPINFOHEADER videoFormat{};
    AudioFormat audioFormat{};
    AudioParams audioParams{};
    VideoParams videoParams{};
    uint32_t audioChunkCount = 0;
    uint32_t videoFrameCount = 0;
    uint32_t segmentAudioCount = 0;
    std::unique_ptr<h264::H264Adapter> h264Adapter;
    IndexEntryList legacyIndex;
    int64_t riffDataPos = 0;
    int64_t hdrlDataPos = 0;
    int64_t videoSuperIndexPos = 0;
    int64_t audioSuperIndexPos = 0;
    int64_t moviDataPos = 0;
    int64_t odmlDataPos = 0;
    int64_t dmlhTotalFramesPos = 0;
    int64_t audioBlockAlignPos = 0;
    int64_t avihTotalFramesPos = 0;
    int64_t videoLengthPos = 0;
    int64_t audioLengthPos = 0;
    int64_t ffv1FormatSizePos = 0;
    int64_t ffv1ExtraDataPos = 0;
    SegmentIndexList videoStdIndex{legacyIndex};
    SegmentIndexList audioStdIndex{legacyIndex};
    int32_t audioOnly = 0;
    int32_t riffCount = 1;
    uint32_t mp3BlockAlign = 0;
    bool mp3BlockAlignSeen = false;

    // Bytes of codec private data the FFV1 format block has room for.
    int32_t ffv1ExtraDataCapacity = 0;
    // segmentLimit, lowered only by tests that need many segments quickly.
    int64_t segmentLimitBytes = segmentLimit;

private:
    int storeAudioBuffer(const uint8_t* data, int32_t length, const int32_t* frameSizes);
    bool segmentCheck();
    bool reserveIndexRoom();
    void storeAudioChunk(const uint8_t* data, uint32_t size, uint32_t countIncrement);
    int writeFramedAudio(const char16_t* codec, const uint8_t* data, int32_t length, const int32_t* frameSizes);
    int writeAc3Audio(const uint8_t* data, int32_t length, const int32_t* frameSizes);
    int writePcmAudio(const uint8_t* data, int32_t length, int32_t blockSize);
    void writeStandardIndex(const SegmentIndexList& entries, uint32_t indexId, uint32_t chunkId,
                            int64_t superIndexPos, uint32_t duration);

    // Conditions that repeat for every sample are logged once per file.
    bool segmentsExhaustedLogged_ = false;
    bool noVideoStreamLogged_ = false;
    bool noAudioStreamLogged_ = false;
    bool audioNotStoredLogged_ = false;
    bool pcmBlockSizeLogged_ = false;
    bool indexMemoryLogged_ = false;
};

}  // namespace avi
