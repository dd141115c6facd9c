// The multi-stream entry points: they keep the registered streams in a
// MultiStreamMuxer and drive the single-stream entry points of the chosen
// format through its table.
#include <cstdint>
#include <cstring>
#include <new>

#include "common/FourccText.h"
#include "log/ZQLog.h"
#include "multistream/MultiStreamMuxer.h"
#include "plugin/EntryPoints.h"
#include "plugin/LiveHandles.h"

namespace plugin {
namespace {

// A host creates a muxer, adds its streams, then calls init, which merges the stream records into
// one EncParam and has the chosen format's create slot return the writer. Samples and extra data
// then travel through the muxer's format and writer pair, and close releases both writer and
// muxer. Adding a stream touches no file, so streams have to be registered before init to be part
// of it. Handles are looked up in liveMuxers before they are dereferenced; the lookup keeps no
// lock afterwards, so a close must not overlap another call on the same muxer.
constexpr const char16_t* sender = u"qorn";

using common::fourccChars;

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
    // An empty field is shown as "und", the ISO 639 code for an undetermined language. The other
    // pointer leads into this object, so a temporary's text lasts only until the end of the
    // logging statement.
    const char16_t* get() const { return text_[0] == 0 ? u"und" : text_; }

private:
    // One more than the field: with N = 4 and no terminator in the field, the loop stops at n = 4
    // and the null goes into text_[4].
    char16_t text_[N + 1];
};

void logStream(int32_t streamtype, int32_t programid, int32_t inIndex, int32_t outIndex, const EncParam& info) {
    char16_t fourcc[5];
    const char16_t* first;
    // The formats share one argument list, so the single logFormat call below serves them all; a
    // new one must take the same %ls and three %d in this order.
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
        // Leaves before first is read unset. Only the log is skipped: the caller still stores a
        // stream of an unknown type.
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
    // contains answers false for null, so callers that want a null handle to pass silently test it
    // beforehand.
    if (liveMuxers().contains(handle)) return true;
    // %X takes 32 bits, so a 64-bit handle is cut to its low half: 0x00007FF612345678 is logged as
    // 12345678.
    logFormat(u"mx_%ls: %ls with a muxer that is not open [%X]; ignored", sender, entryPoint,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
    return false;
}

}  // namespace

using multistream::MultiStreamMuxer;

void* CreateMediaFileMultiStream() noexcept {
    logFormat(u"mx_%ls: CreateMediaFileMultiStream \n", sender);
    auto* muxer = new (std::nothrow) MultiStreamMuxer;
    // A muxer the registry cannot hold would be refused by every later call, so it is given up
    // here. Deleting null does nothing, which lets one branch serve both failures.
    if (!muxer || !liveMuxers().add(muxer)) {
        delete muxer;
        return nullptr;
    }
    // Stands only until init, which overwrites it with the format found for the requested fourcc,
    // or with null when there is none.
    muxer->format = GetFileFormats();
    return muxer;
}

// Returns 1 on every path, so a refused or unstored stream shows only in the log, and a null
// argument not even there.
int32_t AddStreamInfoMultiStream(void* handle, int32_t streamtype, int32_t programid, int32_t InStreamindex,
                                 int32_t OutStreamIndex, const EncParam* info) noexcept {
    if (!handle || !info) return 1;
    if (!isLiveMuxer(handle, u"AddStreamInfoMultiStream")) return 1;
    auto* muxer = static_cast<MultiStreamMuxer*>(handle);
    logStream(streamtype, programid, InStreamindex, OutStreamIndex, *info);
    multistream::StreamRecord* record = multistream::appendStream(*muxer);
    if (!record) {
        logFormat(u"mx_%ls:AddStreamInfoMultiStream::not enough memory to store the stream,OutStreamIndex=%d \n",
                  sender, OutStreamIndex);
        return 1;
    }
    // The record keeps its own copy of the struct's bytes, so it does not depend on the host's
    // info after the call.
    std::memcpy(&record->info, info, sizeof *info);
    record->streamtype = streamtype;
    record->programid = programid;
    record->InStreamindex = InStreamindex;
    record->OutStreamIndex = OutStreamIndex;
    return 1;
}

int32_t InitMediaFileMultiStream(void* handle, uint32_t fileFourcc, const MxqChar* filename) noexcept {
    auto* muxer = static_cast<MultiStreamMuxer*>(handle);
    // A closed handle ends here with only the lookup's log line; a null one goes on to the
    // "Failed" line below. Both return 0.
    if (muxer && !isLiveMuxer(handle, u"InitMediaFileMultiStream")) return 0;
    bool ok = false;
    if (muxer) {
        // One writer per muxer: a second init first completes the earlier file.
        if (muxer->writer && muxer->format && muxer->format->slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile)
            muxer->format->slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(muxer->writer);
        // Cleared before any step that can fail: if this init finds no format or cannot create the
        // file, later writes are refused instead of reaching the writer just closed.
        muxer->writer = nullptr;
        logFormat(u"mx_avi.dll: Return file formats...");
        // Has to follow the close above, which needs the format the earlier writer was created
        // with.
        muxer->format = findFileFormat(fileFourcc);
        // Without a registered stream no file is created and the result stays a failure.
        if (muxer->format && muxer->streamCount > 0) {
            // Needed only during the create call and freed right after it, so the create slot must
            // not keep the pointer; CreateMediaFile takes the values over through streamSetupOf.
            auto* merged = static_cast<EncParam*>(::operator new(sizeof(EncParam), std::nothrow));
            if (merged) {
                multistream::mergeStreams(*muxer, fileFourcc, *merged);
                if (auto create = muxer->format->slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile)
                    muxer->writer = create(filename, merged);
                ::operator delete(merged);
            }
            // Covers the quiet failures too: no memory for the merged record, or a format without
            // a create slot, leaves the writer null.
            ok = muxer->writer != nullptr;
        }
    }
    char16_t fourcc[5];
    fourccChars(fileFourcc, fourcc);
    const auto* name = reinterpret_cast<const char16_t*>(filename);
    if (ok)
        logFormat(u"mx_%ls: InitMediaFileMultiStream Success,file fourcc =[%ls] ,filename =[%ls]", sender, fourcc, name);
    else
        logFormat(u"mx_%ls: InitMediaFileMultiStream Failed,file fourcc =[%ls] ,filename =[%ls]", sender, fourcc, name);
    return ok ? 1 : 0;
}

// Returns -1 for a refusal and 0 for a dropped sample or a null argument; otherwise the format's
// write slot decides the result.
int32_t WriteDataMultiStream(void* handle, int32_t OutStreamIndex, void* sample, const int32_t* frameSizes) noexcept {
    auto* muxer = static_cast<MultiStreamMuxer*>(handle);
    if (!muxer || !sample) return 0;
    // Without an open file nothing can be stored: a refusal the host must hear.
    if (!isLiveMuxer(handle, u"WriteDataMultiStream") || !muxer->format || !muxer->writer) return -1;
    // A sample no audio or video stream takes (a subtitle track's, or an
    // index nobody registered) has no place in an AVI file: it is dropped,
    // and 0 tells the host to go on with its export.
    const multistream::StreamRecord* stream = multistream::sampleStream(*muxer, OutStreamIndex);
    if (!stream) return 0;
    const FileFormatSlot* slots = muxer->format->slots;
    // The registered stream type, not the call, decides which descriptor the untyped sample is
    // read as, so the host must pass the layout that matches its registration. frameSizes is used
    // for audio only.
    if (stream->streamtype == MXQ_STREAM_AUDIO)
        return slots[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData(muxer->writer,
                                                               static_cast<const AudioSampleDesc*>(sample), frameSizes);
    return slots[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData(muxer->writer, static_cast<const VideoSampleDesc*>(sample));
}

void CloseMediaFileMultiStream(void* handle) noexcept {
    // Removal is both the check and the claim: when a handle is closed twice, only the call that
    // took it out of the registry goes on to delete. A null handle skips this and just logs the
    // last line.
    if (handle && !liveMuxers().remove(handle)) {
        // Called for its log line; the result does not matter here.
        isLiveMuxer(handle, u"CloseMediaFileMultiStream");
        return;
    }
    // The writer may still be null when init failed; CloseMediaFile returns at once for null, so
    // such a muxer is released the same way.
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
    // The writer is not tested here, since WriteExtraData ignores a null handle.
    if (!muxer || !isLiveMuxer(handle, u"WriteExtraDataMultiStream") || !muxer->format) return;
    if (!multistream::extraDataStream(*muxer, streamidx)) return;
    // One blob carries two units. A unit that reaches outside the blob is logged and passed on as
    // absent, while the other is still delivered.
    multistream::ExtraDataUnits units = multistream::splitExtraDataBlob(blob, length);
    if (units.extraOutside)
        logFormat(u"mx_%ls: WriteExtraDataMultiStream,unit %d does not lie inside the %d-byte blob; passed as absent \n",
                  sender, 1, length);
    if (units.auxOutside)
        logFormat(u"mx_%ls: WriteExtraDataMultiStream,unit %d does not lie inside the %d-byte blob; passed as absent \n",
                  sender, 2, length);
    // The slot takes the auxiliary unit first, although the log counts it as unit 2. Both are
    // pointer and length pairs, so swapping them would compile without a word.
    if (auto write = muxer->format->slots[MXQ_SLOT_WRITE_EXTRA_DATA].WriteExtraData)
        write(muxer->writer, units.auxData, units.auxLength, units.extraData, units.extraLength);
}

}  // namespace plugin
