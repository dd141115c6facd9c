// AviWriter: one output file, written front to back in one pass with
// placeholders that are back-patched through recorded positions.
#pragma once

#include <cstdint>
#include <memory>

#include "avi/FileLayout.h"
#include "avi/IndexEntry.h"
#include "avi/OutputStream.h"
#include "avi/StreamSetup.h"
#include "records/Formats.h"
#include "records/Headers.h"

namespace codecs {
class H264Adapter;
}

namespace avi {

struct WriterOptions {
    // Lowered only by tests that need many segments quickly.
    int64_t segmentLimit = avi::segmentLimit;
    // The earlier layout, one idx1 of every chunk closing the last segment:
    // only tests set it, to make the files repair still completes so.
    bool legacyIndexLast = false;
};

// A file left unfinished, as repair reads it back: the writer's state right
// after the last whole chunk.
struct ResumePoint {
    FileLayout layout;
    StreamCounts counts;
    // Every chunk of the first segment, or of the current one past it (of
    // every segment where the layout keeps the earlier one), flags and all.
    IndexEntryList legacyIndex;
    size_t segmentFirstEntry = 0;  // the current segment's first entry there
    // Per stream (video, audio): the super index entries in use before the
    // current segment. Entries from the current segment on are cleared.
    uint32_t superIndexInUse[2] = {};
    int64_t end = 0;  // where the kept bytes end and writing goes on
    // A first segment's idx1 that does not list its chunks: written again
    // at its place (the entries of the chunk's data, at this position).
    int64_t firstLegacyIndexPos = 0;
    IndexEntryList firstLegacyIndex;
};

class AviWriter {
public:
    explicit AviWriter(const WriterOptions& options = {});
    // Takes the file at path up again; isOpen() tells whether it could be opened.
    AviWriter(const char16_t* path, ResumePoint&& at, const WriterOptions& options = {});
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    bool open(const char16_t* pFileName, const StreamSetup& setup);
    void close();

    int writeVideoFrame(uint8_t* data, int32_t length, int isKeyFrame);
    int writeAudioBuffer(const uint8_t* data, int32_t length, const int32_t* frameSizes);
    void applyExtraData(const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData, int32_t extraLength);

    bool isOpen() const { return file_.isOpen(); }
    bool failed() const { return file_.failed(); }
    // Why the file failed, in the system's words; empty while it has not.
    const std::u16string& failure() const { return file_.failure(); }
    int64_t tell() const { return file_.tell(); }
    // Hands the buffered bytes to the file.
    void flush() { file_.flush(); }

    const FileLayout& layout() const { return layout_; }
    const StreamCounts& counts() const { return counts_; }
    const IndexEntryList& legacyIndex() const { return legacyIndex_; }
    const records::WaveFormat& audioFormat() const { return audioFormat_; }
    const codecs::H264Adapter* h264Adapter() const { return h264Adapter_.get(); }

    uint32_t videoChunkId() const;
    uint32_t audioChunkId() const;

private:
    // Byte writers: every integer of the file goes through these.
    void writeU32(uint32_t value) { file_.putU32(value); }
    void writeChars(const char* text);
    void patchSize(int64_t pos);
    // A chunk or list header with a size still open: the position to patch from.
    int64_t beginChunk(const char* id);
    // The "strh" chunk; returns the position of its dwLength.
    int64_t writeStreamHeader(const records::StreamHeader& header);

    void writeMainHeader(const StreamSetup& setup);
    void writeVideoStreamList(const VideoStream& video);
    int writeVideoFormat(uint32_t handlerFourcc, const VideoStream& video);
    int writeFfv1Format(records::BitmapInfoHeader& format, const VideoStream& video);
    void writeAudioStreamList(const AudioStream& audio);
    void fillAudioFormat(records::WaveFormat& format, const AudioStream& audio, records::StreamHeader& header);
    void writeSuperIndexPlaceholder(uint32_t chunkId);
    void flushStandardIndexes();
    void writeLegacyIndex();
    void startSegment();
    void applyFfv1ExtraData(const uint8_t* extraData, int32_t extraLength);

    int storeAudioBuffer(const uint8_t* data, int32_t length, const int32_t* frameSizes);
    bool segmentCheck();
    bool reserveIndexRoom();
    void storeAudioChunk(const uint8_t* data, uint32_t size, uint32_t countIncrement);
    int writeFramedAudio(const char16_t* codec, const uint8_t* data, int32_t length, const int32_t* frameSizes);
    int writeAc3Audio(const uint8_t* data, int32_t length, const int32_t* frameSizes);
    int writePcmAudio(const uint8_t* data, int32_t length, int32_t blockSize);
    void writeStandardIndex(const SegmentIndexList& entries, uint32_t indexId, uint32_t chunkId,
                            int64_t superIndexPos, uint32_t duration);

    WriterOptions options_;
    OutputStream file_;
    FileLayout layout_;
    StreamCounts counts_;
    records::WaveFormat audioFormat_{};
    // The stream fourccs the chunk forms and the extradata route go by.
    uint32_t videoFourcc_ = 0;
    AudioStream audio_;
    std::unique_ptr<codecs::H264Adapter> h264Adapter_;
    IndexEntryList legacyIndex_;
    SegmentIndexList videoStdIndex_{legacyIndex_};
    SegmentIndexList audioStdIndex_{legacyIndex_};

    // Conditions that repeat for every sample are logged once per file.
    bool segmentsExhaustedLogged_ = false;
    bool noVideoStreamLogged_ = false;
    bool noAudioStreamLogged_ = false;
    bool audioNotStoredLogged_ = false;
    bool pcmBlockSizeLogged_ = false;
    bool indexMemoryLogged_ = false;
};

}  // namespace avi
