#include "multistream/MultiStreamMuxer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log/ZQLog.h"
#include "plugin/EntryPoints.h"
#include "plugin/LiveHandles.h"

namespace multistream {
namespace {

constexpr const char16_t* sender = u"qorn";

// The fourcc as "%c%c%c%c" shows it: a zero byte ends the text.
void fourccChars(uint32_t fourcc, char16_t (&text)[5]) {
    int n = 0;
    for (; n < 4 && ((fourcc >> (8 * n)) & 0xFF) != 0; ++n) text[n] = char16_t((fourcc >> (8 * n)) & 0xFF);
    text[n] = 0;
}

// A language text read no further than its field: a host that leaves it
// unterminated gets it shown up to the field's end, never past the record.
template <size_t N>
class LanguageText {
public:
    explicit LanguageText(const MxqChar (&language)[N]) {
        size_t n = 0;
        for (; n < N && language[n] != 0; ++n) text_[n] = char16_t(language[n]);
        text_[n] = 0;
    }
    const char16_t* get() const { return text_[0] == 0 ? u"und" : text_; }

private:
    char16_t text_[N + 1];
};

void logStream(int32_t streamtype, int32_t programid, int32_t inIndex, int32_t outIndex, const EncParam& info) {
    char16_t fourcc[5];
    const char16_t* first;
    switch (streamtype) {
        case MXQ_STREAM_VIDEO:
            first = u"mx_%ls:AddStreamInfoMultiStream::streamtype = VIDEO,programid=%d ,InStreamindex =%d ,OutStreamIndex=%d \n";
            break;
        case MXQ_STREAM_AUDIO:
            first = u"mx_%ls:AddStreamInfoMultiStream::streamtype = AUDIO,programid=%d ,InStreamindex =%d ,OutStreamIndex=%d \n";
            break;
        case MXQ_STREAM_SUBPIC_INTERNAL:
            first = u"mx_%ls:AddStreamInfoMultiStream::streamtype = SUBPIC_Internal,programid=%d ,InStreamindex =%d ,OutStreamIndex=%d \n";
            break;
        case MXQ_STREAM_SUBPIC_EXTERNAL:
            first = u"mx_%ls:AddStreamInfoMultiStream::streamtype = SUBPIC_External,programid=%d ,InStreamindex =%d ,OutStreamIndex=%d \n";
            break;
        default: return;
    }
    logFormat(first, sender, programid, inIndex, outIndex);
    if (streamtype == MXQ_STREAM_VIDEO) {
        const VideoParams& v = info.video;
        fourccChars(v.streamfourcc, fourcc);
        logFormat(u"mx_%ls:AddStreamInfoMultiStream::streamfourcc= [%ls],width=%d ,height =%d ,framerate=%0.6f,bitrate=%d \n",
                  sender, fourcc, v.width, v.height, v.framerate, v.bitrate);
    } else if (streamtype == MXQ_STREAM_AUDIO) {
        const AudioParams& a = info.audio;
        fourccChars(a.streamfourcc, fourcc);
        logFormat(u"mx_%ls:AddStreamInfoMultiStream::streamfourcc= [%ls], channel=%d ,samplerate =%d ,bitrate=%d ,language=%ls \n",
                  sender, fourcc, a.channel, a.samplerate, a.bitrate, LanguageText(a.language).get());
    } else {
        const SubpictureParams& s = info.subpicture;
        fourccChars(s.streamfourcc, fourcc);
        logFormat(u"mx_%ls:AddStreamInfoMultiStream::streamfourcc = [%ls] , language=%ls \n", sender, fourcc,
                  LanguageText(s.language).get());
    }
}

// A muxer the host already closed (or never had) is refused, not used.
bool isLiveMuxer(void* handle, const char16_t* entryPoint) {
    if (plugin::liveMuxers().contains(handle)) return true;
    logFormat(u"mx_%ls: %ls with a muxer that is not open [%X]; ignored", sender, entryPoint,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
    return false;
}

int32_t readInt32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

ExtraDataUnits splitExtraDataBlob(const uint8_t* blob, int32_t n) {
    ExtraDataUnits units;
    if (!blob || n <= 4) return units;
    // 64-bit sums: a length near the int32 limit must not wrap into range.
    const int64_t size = n;
    const int64_t length1 = readInt32(blob);
    if (length1 >= 0 && length1 <= size - 4) {
        units.first = blob + 4;
        units.firstLength = int32_t(length1);
    } else {
        units.firstOutside = true;
    }
    if (size > length1 + 8) {
        // The second length sits at 4 + length1; a negative length1 may still
        // leave it, and the unit after it, inside the blob.
        const int64_t at = 4 + length1;
        const int64_t length2 = at >= 0 ? readInt32(blob + at) : -1;
        if (length2 >= 0 && length2 <= size - 8 - length1) {
            units.second = blob + 8 + length1;
            units.secondLength = int32_t(length2);
        } else {
            units.secondOutside = true;
        }
    }
    return units;
}

StreamRecord* appendStream(MultiStreamMuxer& m) {
    if (m.streamCount == m.streamCapacity) {
        size_t grow = m.streamCapacity / 2;
        size_t capacity = m.streamCapacity + (grow < 1 ? 1 : grow);
        // A byte count that does not fit size_t cannot be had either.
        if (capacity > SIZE_MAX / sizeof(StreamRecord)) return nullptr;
        // Raw memory from the nothrow operator new, as every other
        // allocation of the plug-in: one allocator, and a null on failure.
        auto* grown = static_cast<StreamRecord*>(::operator new(capacity * sizeof(StreamRecord), std::nothrow));
        if (!grown) return nullptr;
        if (m.streamCount) std::memcpy(grown, m.streams, m.streamCount * sizeof(StreamRecord));
        ::operator delete(m.streams);
        m.streams = grown;
        m.streamCapacity = capacity;
    }
    return &m.streams[m.streamCount++];
}

void mergeStreams(const MultiStreamMuxer& m, uint32_t fileFourcc, EncParam& merged) {
    std::memset(&merged, 0, sizeof merged);
    merged.noVideo = 1;
    merged.noAudio = 1;
    merged.noSubpicture = 1;
    for (size_t i = 0; i < m.streamCount; ++i) {
        const StreamRecord& r = m.streams[i];
        switch (r.streamtype) {
            case MXQ_STREAM_VIDEO:
                merged.video = r.info.video;
                merged.noVideo = r.info.noVideo;
                break;
            case MXQ_STREAM_AUDIO:
                merged.audio = r.info.audio;
                merged.noAudio = r.info.noAudio;
                break;
            case MXQ_STREAM_SUBPIC_EXTERNAL:
                merged.subpicture = r.info.subpicture;
                merged.noSubpicture = r.info.noSubpicture;
                break;
            default: break;
        }
    }
    merged.fileFourcc = fileFourcc;
}

}  // namespace multistream

namespace plugin {

using multistream::MultiStreamMuxer;
using multistream::sender;

void* CreateMediaFileMultiStream() noexcept {
    logFormat(u"mx_%ls: CreateMediaFileMultiStream \n", sender);
    auto* muxer = new (std::nothrow) MultiStreamMuxer;
    if (!muxer || !plugin::liveMuxers().add(muxer)) {
        delete muxer;
        return nullptr;
    }
    muxer->format = GetFileFormats();
    return muxer;
}

int32_t AddStreamInfoMultiStream(void* handle, int32_t streamtype, int32_t programid, int32_t InStreamindex,
                                 int32_t OutStreamIndex, const EncParam* info) noexcept {
    if (!handle || !info) return 1;
    if (!multistream::isLiveMuxer(handle, u"AddStreamInfoMultiStream")) return 1;
    auto* muxer = static_cast<MultiStreamMuxer*>(handle);
    multistream::logStream(streamtype, programid, InStreamindex, OutStreamIndex, *info);
    multistream::StreamRecord* record = multistream::appendStream(*muxer);
    if (!record) {
        logFormat(u"mx_%ls:AddStreamInfoMultiStream::not enough memory to store the stream,OutStreamIndex=%d \n",
                  sender, OutStreamIndex);
        return 1;
    }
    std::memcpy(&record->info, info, sizeof *info);
    record->streamtype = streamtype;
    record->programid = programid;
    record->InStreamindex = InStreamindex;
    record->OutStreamIndex = OutStreamIndex;
    return 1;
}

int32_t InitMediaFileMultiStream(void* handle, uint32_t fileFourcc, const MxqChar* filename) noexcept {
    auto* muxer = static_cast<MultiStreamMuxer*>(handle);
    if (muxer && !multistream::isLiveMuxer(handle, u"InitMediaFileMultiStream")) return 0;
    bool ok = false;
    if (muxer) {
        // One writer per muxer: a second init first completes the earlier file.
        if (muxer->writer && muxer->format && muxer->format->slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile)
            muxer->format->slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(muxer->writer);
        muxer->writer = nullptr;
        logFormat(u"mx_avi.dll: Return file formats...");
        muxer->format = findFileFormat(fileFourcc);
        if (muxer->format && muxer->streamCount > 0) {
            auto* merged = static_cast<EncParam*>(::operator new(sizeof(EncParam), std::nothrow));
            if (merged) {
                multistream::mergeStreams(*muxer, fileFourcc, *merged);
                if (auto create = muxer->format->slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile)
                    muxer->writer = create(filename, merged);
                ::operator delete(merged);
            }
            ok = muxer->writer != nullptr;
        }
    }
    char16_t fourcc[5];
    multistream::fourccChars(fileFourcc, fourcc);
    const auto* name = reinterpret_cast<const char16_t*>(filename);
    if (ok)
        logFormat(u"mx_%ls: InitMediaFileMultiStream Success,file fourcc =[%ls] ,filename =[%ls]", sender, fourcc, name);
    else
        logFormat(u"mx_%ls: InitMediaFileMultiStream Failed,file fourcc =[%ls] ,filename =[%ls]", sender, fourcc, name);
    return ok ? 1 : 0;
}

int32_t WriteDataMultiStream(void* handle, int32_t OutStreamIndex, void* sample, const int32_t* frameSizes) noexcept {
    auto* muxer = static_cast<MultiStreamMuxer*>(handle);
    if (!muxer || !sample) return 0;
    // Without an open file, or for a stream it does not have, nothing is
    // stored: the refusal of a sample, never "stored".
    if (!multistream::isLiveMuxer(handle, u"WriteDataMultiStream") || !muxer->format || !muxer->writer) return -1;
    const FileFormatSlot* slots = muxer->format->slots;
    for (size_t i = 0; i < muxer->streamCount; ++i) {
        const auto& r = muxer->streams[i];
        if (r.OutStreamIndex != OutStreamIndex) continue;
        if (r.streamtype == MXQ_STREAM_AUDIO && slots[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData)
            return slots[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData(
                muxer->writer, static_cast<const AudioSampleDesc*>(sample), frameSizes);
        if (r.streamtype == MXQ_STREAM_VIDEO && slots[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData)
            return slots[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData(muxer->writer,
                                                                   static_cast<const VideoSampleDesc*>(sample));
    }
    return -1;
}

void CloseMediaFileMultiStream(void* handle) noexcept {
    if (handle && !plugin::liveMuxers().remove(handle)) {
        multistream::isLiveMuxer(handle, u"CloseMediaFileMultiStream");
        return;
    }
    if (auto* muxer = static_cast<MultiStreamMuxer*>(handle)) {
        if (muxer->format && muxer->format->slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile)
            muxer->format->slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(muxer->writer);
        ::operator delete(muxer->streams);
        delete muxer;
    }
    logFormat(u"mx_%ls: CloseMediaFileMultiStream \n", sender);
}

void WriteExtraDataMultiStream(void* handle, int32_t streamidx, const uint8_t* blob, int32_t length) noexcept {
    logFormat(u"mx_%ls: WriteExtraDataMultiStream,streamidx =[%d] \n", sender, streamidx);
    auto* muxer = static_cast<MultiStreamMuxer*>(handle);
    if (!muxer || !multistream::isLiveMuxer(handle, u"WriteExtraDataMultiStream") || !muxer->format) return;
    for (size_t i = 0; i < muxer->streamCount; ++i) {
        const auto& r = muxer->streams[i];
        if (r.OutStreamIndex != streamidx || r.streamtype != MXQ_STREAM_VIDEO) continue;
        multistream::ExtraDataUnits units = multistream::splitExtraDataBlob(blob, length);
        if (units.firstOutside)
            logFormat(u"mx_%ls: WriteExtraDataMultiStream,unit %d does not lie inside the %d-byte blob; passed as absent \n",
                      sender, 1, length);
        if (units.secondOutside)
            logFormat(u"mx_%ls: WriteExtraDataMultiStream,unit %d does not lie inside the %d-byte blob; passed as absent \n",
                      sender, 2, length);
        if (auto write = muxer->format->slots[MXQ_SLOT_WRITE_EXTRA_DATA].WriteExtraData)
            write(muxer->writer, units.second, units.secondLength, units.first, units.firstLength);
        return;
    }
}

}  // namespace plugin
