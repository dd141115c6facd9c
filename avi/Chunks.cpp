// Media chunks in the movi list, and AVIX segments past 1 GiB.
#include <cinttypes>

#include "avi/Arithmetic.h"
#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "common/FourccText.h"
#include "codecs/H264Adapter.h"
#include "log/ZQLog.h"
#include "records/WriterRules.h"

namespace avi {

using common::fourcc;

// Called before a sample is stored, so a segment may pass the limit by what is stored after the
// last successful check. Exactly at the limit the segment goes on; one byte more starts the next.
// False means the sample must not be stored.
bool AviWriter::segmentCheck() {
    if (file_.tell() - layout_.riffDataPos <= options_.segmentLimit) return true;
    // Each segment takes one super index entry. With 255 segments one more may start; at 256 none
    // can.
    if (layout_.riffCount >= superIndexEntries) {
        if (!segmentsExhaustedLogged_) {
            segmentsExhaustedLogged_ = true;
            logFormat(u"The file has %d RIFF segments, as many as its super index can list; further samples are not stored",
                      layout_.riffCount);
        }
        return false;
    }
    startSegment();
    return true;
}

void AviWriter::startSegment() {
    flushStandardIndexes();
    patchSize(layout_.moviDataPos);
    // AVI 1.0 readers read only RIFF "AVI " and look for its idx1 there: it
    // lists the first segment's chunks. Later segments have their standard
    // indexes only, so the list is no longer needed past a segment.
    if (!layout_.legacyIndexLast) {
        if (layout_.riffCount == 1) writeLegacyIndex();
        legacyIndex_.clear();
        videoStdIndex_.clear();
        audioStdIndex_.clear();
    }
    patchSize(layout_.riffDataPos);
    layout_.riffDataPos = beginChunk("RIFF");
    writeChars("AVIX");
    layout_.moviDataPos = beginChunk("LIST");
    writeChars("movi");
    layout_.riffCount += 1;
    counts_.segmentAudioCount = 0;
}

// The standard index lists are views of the legacy index: room there is room for both.
bool AviWriter::reserveIndexRoom() {
    // push() does not check for room, so this has to succeed before each push. Memory grows by a
    // block of 65536 entries, and only when the last one is full.
    if (legacyIndex_.reserveOne()) return true;
    if (!indexMemoryLogged_) {
        indexMemoryLogged_ = true;
        logFormat(u"Not enough memory for the index; samples are not stored");
    }
    return false;
}

// Returns 0 for a stored frame and also when no file is open; -1 when the frame is refused or the
// file has failed.
int AviWriter::writeVideoFrame(uint8_t* data, int32_t length, int isKeyFrame) {
    if (!file_.isOpen()) return 0;
    if (file_.failed()) return -1;
    if (layout_.video.superIndexPos == 0) {
        if (!noVideoStreamLogged_) {
            noVideoStreamLogged_ = true;
            logFormat(u"Video frame for a file without a video stream; not stored");
        }
        return -1;
    }
    // A length of 0 is accepted even with null data, and such a frame still counts.
    if (length < 0 || (length > 0 && !data)) {
        logFormat(u"Invalid video frame length %d; not stored", length);
        return -1;
    }
    // The segment check comes before the adapter step here; the adapter does
    // not write to the file, so the segment decision is the same.
    if (!segmentCheck() || !reserveIndexRoom()) return -1;

    // The adapter may hand back other bytes and another length, so the chunk and its index entry
    // use bytes and n from here on, not data and length.
    const uint8_t* bytes = data;
    uint32_t n = static_cast<uint32_t>(length);
    // A disabled adapter hands every frame back as it is: no call for it.
    if (h264Adapter_ && h264Adapter_->enabled)
        bytes = h264Adapter_->processFrame(data, static_cast<uint32_t>(length), n, isKeyFrame);

    // Taken before the chunk is written, so it points at the chunk's header. The text "movi" fills
    // the first 4 bytes, so a segment's first chunk has offset 4; after 1000 bytes of data the
    // next one has 4 + 8 + 1000 = 1012.
    uint32_t off = static_cast<uint32_t>(file_.tell() - layout_.moviDataPos);
    uint32_t id = videoChunkId();
    // The size the back-patch would measure, written at once: the stream's
    // position always advances by the bytes handed to it.
    file_.putChunk(id, bytes, n);
    // Counted and indexed even if the write just failed: the return value reports the failure, and
    // close() writes no counts or indexes for a failed file.
    counts_.videoFrames += 1;
    legacyIndex_.push({id, isKeyFrame ? records::AVIIF_KEYFRAME : 0, off, n});
    videoStdIndex_.added();
    return file_.failed() ? -1 : 0;
}

void AviWriter::storeAudioChunk(const uint8_t* data, uint32_t size, uint32_t countIncrement) {
    uint32_t off = static_cast<uint32_t>(file_.tell() - layout_.moviDataPos);
    uint32_t id = audioChunkId();
    file_.putChunk(id, data, size);
    counts_.audioCount += countIncrement;
    if (size > counts_.largestAudioChunk) counts_.largestAudioChunk = size;
    counts_.segmentAudioCount += countIncrement;
    legacyIndex_.push({id, records::AVIIF_KEYFRAME, off, size});
    audioStdIndex_.added();
}

int AviWriter::writeAudioBuffer(const uint8_t* data, int32_t length, const int32_t* frameSizes) {
    if (file_.isOpen() && file_.failed()) return -1;
    int result = storeAudioBuffer(data, length, frameSizes);
    // The buffer may have been taken in part or whole before the file failed.
    return file_.failed() ? -1 : result;
}

int AviWriter::storeAudioBuffer(const uint8_t* data, int32_t length, const int32_t* frameSizes) {
    // No open file or an empty buffer is not an error and gives 0.
    if (!file_.isOpen() || length <= 0) return 0;
    if (!data) {
        logFormat(u"Audio buffer of %d bytes without data; not stored", length);
        return -1;
    }
    if (layout_.audio.superIndexPos == 0) {
        if (!noAudioStreamLogged_) {
            noAudioStreamLogged_ = true;
            logFormat(u"Audio buffer for a file without an audio stream; not stored");
        }
        return -1;
    }
    // Checked once for the whole buffer, so all chunks made from it land in the same segment.
    if (!segmentCheck()) return -1;
    using records::AudioChunking;
    // The tag was set by fillAudioFormat. The forms differ in their results too: AC3 returns the
    // bytes it stored, the others 0 or -1.
    switch (records::audioChunking(audioFormat_.wFormatTag)) {
        case AudioChunking::frames:
            return writeFramedAudio(audio_.streamfourcc == fourcc("MP3 ") ? u"mp3" : u"apcm", data, length, frameSizes);
        case AudioChunking::ac3: return writeAc3Audio(data, length, frameSizes);
        case AudioChunking::pcm:
            // "raw " is 8-bit PCM, as its stream header declares: one byte a channel.
            return writePcmAudio(data, length,
                                 audio_.streamfourcc == fourcc("raw ")
                                     ? audio_.channel
                                     : div32(wrapMul32(audio_.bitsPerSample, audio_.channel), 8));
        case AudioChunking::none: break;
    }
    if (!audioNotStoredLogged_) {
        audioNotStoredLogged_ = true;
        char16_t text[5];
        common::fourccChars(audio_.streamfourcc, text);
        logFormat(u"Audio buffers of fourcc [%ls] have no chunk form here; they are not stored", text);
    }
    return 0;
}

int AviWriter::writeFramedAudio(const char16_t* codec, const uint8_t* data, int32_t length,
                                const int32_t* frameSizes) {
    if (!frameSizes) {
        logFormat(u"%ls: no frame list; buffer not stored", codec);
        return 0;
    }
    int32_t count = frameSizes[0];
    if (count <= 0) return 0;
    if (audio_.streamfourcc == fourcc("MP3 ") && !counts_.mp3BlockAlignSeen) {
        counts_.mp3BlockAlign = records::mp3BlockAlign(counts_.mp3BlockAlign, uint64_t(length / count));
        counts_.mp3BlockAlignSeen = true;
    }
    // IMA ADPCM declares a sample size of one block: a reader counts a
    // chunk's bytes in blocks, so a chunk must hold whole blocks and counts
    // as that many.
    const bool blocks = records::chunksInBlocks(audioFormat_.wFormatTag) && audioFormat_.nBlockAlign > 0;
    int64_t consumed = 0;
    for (int32_t i = 1; i <= count; ++i) {
        int32_t size = frameSizes[i];
        if (size <= 0 || consumed + size > length) {
            logFormat(u"%ls: invalid frame info at index %d, size=%d", codec, i, size);
            return 0;
        }
        if (blocks && size % audioFormat_.nBlockAlign != 0) {
            logFormat(u"%ls: frame %d of %d bytes is not a whole number of %d-byte blocks; not stored", codec, i, size,
                      int32_t(audioFormat_.nBlockAlign));
            return -1;
        }
        if (!reserveIndexRoom()) return 0;
        uint32_t blockCount = blocks ? static_cast<uint32_t>(size / audioFormat_.nBlockAlign) : 1;
        storeAudioChunk(data + consumed, static_cast<uint32_t>(size), blockCount);
        consumed += size;
    }
    return 0;
}

int AviWriter::writeAc3Audio(const uint8_t* data, int32_t length, const int32_t* frameSizes) {
    // The host's list holds 10000 elements: the count and 9999 sizes.
    constexpr int32_t maxCount = 10000, listedSizes = maxCount - 1;
    if (!frameSizes) {
        logFormat(u"ac3: invalid frame count %d", -1);
        return -1;
    }
    int32_t count = frameSizes[0];
    if (count < 1 || count > maxCount) {
        logFormat(u"ac3: invalid frame count %d", count);
        return -1;
    }
    int32_t consumed = 0;
    // A count of 10000 passes the test above, but the loop then stops at 9999, so the element past
    // the list's end is not read.
    int32_t last = count < listedSizes ? count : listedSizes;
    for (int32_t i = 1; i <= last; ++i) {
        int32_t size = frameSizes[i];
        // The sum is widened for the comparison only. Once it passes, consumed stays within length
        // and fits 32 bits.
        if (size <= 0 || int64_t(consumed) + size > length) {
            logFormat(u"ac3: invalid frame info at index %d, size=%d", i, size);
            // The bytes of the frames before the bad one, which are already stored.
            return consumed;
        }
        if (!reserveIndexRoom()) return consumed;
        storeAudioChunk(data + consumed, static_cast<uint32_t>(size), 1);
        consumed += size;
    }
    if (count > listedSizes)
        logFormat(u"ac3: frame count %d exceeds the %d sizes a frame list holds; frame %d not read", count,
                  listedSizes, count);
    return consumed;
}

int AviWriter::writePcmAudio(const uint8_t* data, int32_t length, int32_t blockSize) {
    // Guards the division below. One channel of 4 bits, for example, gives 4 / 8 = 0.
    if (blockSize <= 0) {
        if (!pcmBlockSizeLogged_) {
            pcmBlockSizeLogged_ = true;
            logFormat(u"pcm: block size %d from %d channels of %d bits; buffers are not stored", blockSize,
                      audio_.channel, audio_.bitsPerSample);
        }
        return -1;
    }
    if (!reserveIndexRoom()) return -1;
    // The whole buffer becomes one chunk, counted in sample frames: 4096 bytes in blocks of 4 add
    // 1024.
    storeAudioChunk(data, static_cast<uint32_t>(length), static_cast<uint32_t>(length / blockSize));
    return 0;
}

}  // namespace avi
