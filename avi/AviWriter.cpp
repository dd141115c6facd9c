/*
 * Starts, resumes and finishes an AVI file with OpenDML indexes. open() writes the header lists
 * with sizes and totals still unset, records their positions in layout_, and leaves the RIFF and
 * movi lists open for the media chunks. Writing those chunks advances counts_ and legacyIndex_,
 * and close() turns both into indexes and patched fields. The resuming constructor restores the
 * same three members from a file read back, so that close() can finish it in the same way.
 */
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
#include "records/FailureLines.h"
#include "records/WriterRules.h"

namespace avi {

using common::fourcc;

AviWriter::AviWriter(const WriterOptions& options) : options_(options) {}

// The standard index lists refer to legacyIndex_, so they see the entries moved in here and need
// only their start and count. If the file cannot be opened, nothing is patched and isOpen() stays
// false.
AviWriter::AviWriter(const char16_t* path, ResumePoint&& at, const WriterOptions& options)
    : options_(options), layout_(at.layout), counts_(at.counts), legacyIndex_(std::move(at.legacyIndex)) {
    size_t videoEntries = 0, audioEntries = 0;
    // An entry without the video id counts as audio; with no video stream, every entry does.
    for (size_t i = at.segmentFirstEntry; i < legacyIndex_.size(); ++i)
        ++(!layout_.audioOnly && legacyIndex_[i].ckid == videoChunkId() ? videoEntries : audioEntries);
    videoStdIndex_.resumeAt(at.segmentFirstEntry, videoEntries);
    audioStdIndex_.resumeAt(at.segmentFirstEntry, audioEntries);
    if (!file_.openExisting(path, at.end)) return;
    // Runs on across block boundaries, since the entries are contiguous in the file though not in
    // memory. An empty list patches nothing.
    int64_t entryPos = at.firstLegacyIndexPos;
    at.firstLegacyIndex.forEachBlock([&](const LegacyIndexEntry* e, size_t count) {
        for (size_t i = 0; i < count; ++i, entryPos += int64_t(LegacyIndexEntry::size)) {
            records::FixedSink<LegacyIndexEntry::size> entry;
            e[i].write(entry);
            file_.patch(entryPos, entry.bytes().data(), entry.bytes().size());
        }
    });
    // Entries of segments past the kept ones go: close writes the current
    // segment's own.
    using records::SuperIndex;
    static const uint8_t zeros[records::SuperIndexEntry::size * superIndexEntries] = {};
    const StreamPositions* streams[2] = {&layout_.video, &layout_.audio};
    for (int k = 0; k < 2; ++k) {
        int64_t superIndexPos = streams[k]->superIndexPos;
        if (superIndexPos <= 0) continue;
        // One entry stays for each finished segment. With riffCount 3, entries 0 and 1 are kept
        // and 2 to 255 are zeroed, so the zero array, sized for all 256, is long enough.
        size_t kept = size_t(layout_.riffCount - 1);
        file_.patchU32(superIndexPos + SuperIndex::nEntriesInUseOffset, at.superIndexInUse[k]);
        file_.patch(superIndexPos + int64_t(SuperIndex::entryOffset(kept)), zeros,
                    SuperIndex::entryOffset(superIndexEntries) - SuperIndex::entryOffset(kept));
    }
}

// The adapter goes with the writer; the file is closed by close().
AviWriter::~AviWriter() = default;

void AviWriter::writeChars(const char* text) { file_.write(text, std::strlen(text)); }

// pos is where the data begins, so the size excludes the id and the size field: data from 8 to
// 1008 stores 1000 at position 4. Call it when the chunk's data has just ended, as it measures up
// to the current position.
void AviWriter::patchSize(int64_t pos) { file_.patchU32(pos - 4, static_cast<uint32_t>(file_.tell() - pos)); }

int64_t AviWriter::beginChunk(const char* id) {
    writeChars(id);
    writeU32(0);
    return file_.tell();
}

int64_t AviWriter::writeStreamHeader(const records::StreamHeader& h) {
    using records::StreamHeader;
    writeU32(StreamHeader::chunkId);
    writeU32(StreamHeader::size);
    int64_t start = file_.tell();
    // dwLength is written at close.
    h.write(file_);
    return start + int64_t(StreamHeader::dwLengthOffset);
}

// close() has to run before layout_ and counts_ change, because it finishes a file still open from
// an earlier call through them. A failed adapter allocation is tolerated: writeVideoFrame then
// stores frames as they come.
bool AviWriter::open(const char16_t* pFileName, const StreamSetup& setup) {
    h264Adapter_.reset(new (std::nothrow) codecs::H264Adapter(setup.fileFourcc, setup.video.streamfourcc));
    close();
    platform::removeFile(pFileName);
    if (!file_.open(pFileName)) {
        std::u16string reason = platform::lastCreateFailure();
        logFormat(u"Create AVI file failed with error[%d] and hr[%d].", 1, 0);
        logFormat(records::createFailedLine, reason.c_str());
        close();
        return false;
    }
    counts_.audioCount = 0;
    counts_.videoFrames = 0;
    audio_ = setup.audio;
    videoFourcc_ = setup.video.streamfourcc;
    audioFormat_ = {};
    // Set before the stream lists are written, because audioChunkId() reads it for the audio super
    // index.
    layout_.audioOnly = !setup.hasVideo;
    layout_.legacyIndexLast = options_.legacyIndexLast;

    writeMainHeader(setup);
    // Stream numbers follow the order of these lists, so video comes first as stream 0.
    if (setup.hasVideo) writeVideoStreamList(setup.video);
    if (setup.hasAudio) writeAudioStreamList(setup.audio);

    using records::OdmlHeader;
    layout_.odmlDataPos = beginChunk("LIST");
    writeChars("odml");
    writeU32(OdmlHeader::chunkId);
    writeU32(OdmlHeader::size);
    layout_.dmlhTotalFramesPos = file_.tell() + int64_t(OdmlHeader::dwTotalFramesOffset);
    OdmlHeader{}.write(file_);
    patchSize(layout_.odmlDataPos);
    patchSize(layout_.hdrlDataPos);

    // Index offsets count from this position, where "movi" itself stands, so the first chunk has
    // offset 4. The size stays open until the segment ends.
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
    using records::MainHeader;
    writeU32(MainHeader::chunkId);
    writeU32(MainHeader::size);

    MainHeader h;
    const VideoStream& video = setup.video;
    if (setup.hasVideo) {
        // Truncates: 29.97 frames a second give 33366 microseconds. A frame rate of 0 gives
        // infinity, which truncToInt64 maps to a value whose low 32 bits are 0.
        h.dwMicroSecPerFrame = static_cast<uint32_t>(truncToInt64(1000000.0 / video.framerate));
        h.dwMaxBytesPerSec = static_cast<uint32_t>(video.maxBitrate / 8);
        h.dwFlags = records::AVIF_HASINDEX;
        if (setup.hasAudio) h.dwFlags |= records::AVIF_ISINTERLEAVED;
        h.dwSuggestedBufferSize = 0x00A00000;
        h.dwWidth = static_cast<uint32_t>(video.width);
        h.dwHeight = static_cast<uint32_t>(video.height);
        h.dwStreams += 1;
    }
    if (setup.hasAudio) {
        h.dwStreams += 1;
        if (!setup.hasVideo) {
            h.dwSuggestedBufferSize = 1152;
            h.dwFlags = records::AVIF_HASINDEX | records::AVIF_TRUSTCKTYPE | records::AVIF_ISINTERLEAVED;
        }
    }
    // dwTotalFrames is written at close.
    layout_.avihTotalFramesPos = file_.tell() + int64_t(MainHeader::dwTotalFramesOffset);
    h.write(file_);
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
    // The order fixes what each size covers: the standard indexes lie inside movi, while idx1
    // follows movi but lies inside RIFF.
    flushStandardIndexes();
    patchSize(layout_.moviDataPos);
    // Once a second segment exists, startSegment has already written idx1 into the first, unless
    // the layout keeps it for the end.
    if (layout_.riffCount == 1 || layout_.legacyIndexLast) writeLegacyIndex();
    patchSize(layout_.riffDataPos);

    const FileLayout& L = layout_;
    file_.patchU32(L.avihTotalFramesPos, L.audioOnly ? counts_.audioCount : counts_.videoFrames);
    if (!L.audioOnly && L.video.lengthPos > 0) file_.patchU32(L.video.lengthPos, counts_.videoFrames);
    if (L.dmlhTotalFramesPos > 0) file_.patchU32(L.dmlhTotalFramesPos, counts_.videoFrames);
    // audioCount is in the unit the stream header declares: sample frames for PCM, blocks for IMA
    // ADPCM, chunks for MP3 and AC-3.
    if (L.audio.lengthPos > 0) file_.patchU32(L.audio.lengthPos, counts_.audioCount);
    // Readers count an MP3 or AC-3 chunk by nBlockAlign: raised to the
    // largest chunk. MP3 patches four bytes, nBlockAlign and the zero
    // wBitsPerSample after it; AC-3's wBitsPerSample is 16, so only the
    // two of nBlockAlign, and only when they change.
    if (L.audioBlockAlignPos > 0 && counts_.mp3BlockAlignSeen) {
        file_.patchU32(L.audioBlockAlignPos,
                       records::blockAlignForChunks(counts_.mp3BlockAlign, counts_.largestAudioChunk));
    } else if (L.audioBlockAlignPos > 0 && records::countsChunksByBlockAlign(L.audioFormatTag)) {
        uint32_t blockAlign = records::blockAlignForChunks(L.audioBlockAlign, counts_.largestAudioChunk);
        if (blockAlign != L.audioBlockAlign) file_.patchU16(L.audioBlockAlignPos, uint16_t(blockAlign));
    }
    file_.close();
}

uint32_t AviWriter::videoChunkId() const { return records::videoChunkId; }
uint32_t AviWriter::audioChunkId() const { return records::audioChunkId(layout_.audioOnly); }

}  // namespace avi
