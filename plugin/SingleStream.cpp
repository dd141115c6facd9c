// The single-stream entry points: thin wrappers that check their pointers
// and hand the work to the AviWriter.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "avi/AviWriter.h"
#include "log/ZQLog.h"
#include "platform/Platform.h"
#include "plugin/EntryPoints.h"
#include "plugin/LiveHandles.h"
#include "plugin/WriterSetup.h"

namespace plugin {
namespace {

// Host handles become avi::AviWriter objects here. CreateMediaFile checks the format and stream
// values, registers a new writer in liveWriters and then opens it, undoing both steps if the open
// fails. Writes look the handle up before casting it, and CloseMediaFile takes it out of the
// registry before closing and deleting the writer. The lookup keeps no lock afterwards, so a close
// must not overlap another call on the same handle.
const char16_t* utf16(const MxqChar* text) { return reinterpret_cast<const char16_t*>(text); }

// "%X" shows the low 32 bits; pass exactly those, never a pointer.
uint32_t low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// What the stream headers can hold. The video rate is stored as
// framerate x 1000000 over a scale of 1000000 and avih holds 1000000 /
// framerate, both in 32 bits; a value outside that range would come out as
// another rate, or one readers reject.
bool streamsCanBeStored(const EncParam& p) {
    // The flags are negative: zero means the stream is present. Values of an absent stream are not
    // checked.
    if (p.noVideo == 0) {
        double fps = p.video.framerate;
        // 25 fps gives 25000000 and 40000, which both fit. 5000 fps breaks the first limit of
        // 2^32, 0.0001 fps the second, with 10^10. NaN and zero are turned away before the
        // division.
        bool fits = std::isfinite(fps) && fps > 0 && fps * 1000000.0 < 4294967296.0 && 1000000.0 / fps < 4294967296.0;
        if (!fits) {
            logFormat(u"mx_avi.dll: Video frame rate %0.6f cannot be stored; it must lie between 0.000233 and 4294.967295",
                      fps);
            return false;
        }
    }
    if (p.noAudio == 0) {
        if (p.audio.samplerate <= 0) {
            logFormat(u"mx_avi.dll: Audio sample rate %d cannot be stored; it must be above 0", p.audio.samplerate);
            return false;
        }
        if (p.audio.channel <= 0) {
            logFormat(u"mx_avi.dll: Audio channel count %d cannot be stored; it must be above 0", p.audio.channel);
            return false;
        }
    }
    return true;
}

}  // namespace

// The braces fill video and audio by position, so their order must follow the members of
// StreamSetup. An absent stream's values are copied unchecked; test hasVideo or hasAudio before
// using them.
avi::StreamSetup streamSetupOf(const EncParam& p) {
    avi::StreamSetup s;
    s.fileFourcc = p.fileFourcc;
    s.hasVideo = p.noVideo == 0;
    s.hasAudio = p.noAudio == 0;
    s.video = {p.video.streamfourcc, p.video.width, p.video.height, p.video.framerate, p.video.maxBitrate};
    s.audio = {p.audio.streamfourcc, p.audio.samplerate, p.audio.channel, p.audio.bitrate, p.audio.bitsPerSample};
    return s;
}

// One object shared by the whole process, with no lock around changes to it.
avi::WriterOptions& newWriterOptions() {
    static avi::WriterOptions options;
    return options;
}

// Reads from the low byte and stops at the first zero: 0x34363248 becomes "H264", 0x00003248
// becomes "H2", and 0 an empty text.
void fourccToText(uint32_t fourcc, char16_t (&text)[5]) {
    char bytes[4];
    size_t n = 0;
    while (n < 4 && ((fourcc >> (8 * n)) & 0xFF) != 0) {
        bytes[n] = static_cast<char>((fourcc >> (8 * n)) & 0xFF);
        ++n;
    }
    // The limit of 4 keeps text[4] free for the null, which is placed by the widened count, not by
    // n.
    size_t widened = platform::widenAnsi(bytes, n, text, 4);
    text[widened] = 0;
}

void* CreateMediaFile(const MxqChar* pFileName, const EncParam* pEncParam) noexcept {
    if (!pFileName || !pEncParam) {
        logFormat(u"mx_avi.dll: Invalid pointer - pFileName[%X] pEncParam[%X]", low32(pFileName), low32(pEncParam));
        return nullptr;
    }
    if (!findFileFormat(pEncParam->fileFourcc)) {
        char16_t text[5];
        fourccToText(pEncParam->fileFourcc, text);
        logFormat(u"mx_avi.dll: Can't find the file format[%s].", text);
        return nullptr;
    }
    if (!streamsCanBeStored(*pEncParam)) return nullptr;
    auto* writer = new (std::nothrow) avi::AviWriter(newWriterOptions());
    // Registered before the open, so a full registry without memory to grow fails before the file
    // is touched.
    if (!writer || !liveWriters().add(writer)) {
        delete writer;
        logMessage(u"mx_avi.dll: Not enough memory to create avi writer.");
        return nullptr;
    }
    if (!writer->open(utf16(pFileName), streamSetupOf(*pEncParam))) {
        // Taken out before the delete, so the registry never lists a freed address that a later
        // allocation could reuse.
        liveWriters().remove(writer);
        delete writer;
        logFormat(u"mx_avi.dll: Create media file[%s] failed", utf16(pFileName));
        return nullptr;
    }
    return writer;
}

bool isLiveWriter(void* handle, const char16_t* entryPoint) noexcept {
    if (liveWriters().contains(handle)) return true;
    logFormat(u"mx_avi.dll: %ls with a handle that is not open [%X]; ignored", entryPoint, low32(handle));
    return false;
}

void CloseMediaFile(void* handle) noexcept {
    if (!handle) return;
    // Of two closes of one handle, only the one that removes it reaches the delete.
    if (!liveWriters().remove(handle)) {
        logFormat(u"mx_avi.dll: %ls with a handle that is not open [%X]; ignored", u"CloseMediaFile", low32(handle));
        return;
    }
    auto* writer = static_cast<avi::AviWriter*>(handle);
    writer->close();
    delete writer;
}

// A handle that is not open stores nothing: -1, the refusal of a sample.
int32_t WriteAudioData(void* handle, const AudioSampleDesc* desc, const int32_t* frameSizes) noexcept {
    // Null arguments give 0, not the -1 of a handle that is not open.
    if (!handle || !desc) return 0;
    if (!isLiveWriter(handle, u"WriteAudioData")) return -1;
    return static_cast<avi::AviWriter*>(handle)->writeAudioBuffer(desc->data, desc->length, frameSizes);
}

int32_t WriteVideoData(void* handle, const VideoSampleDesc* desc) noexcept {
    if (!handle || !desc) return 0;
    if (!isLiveWriter(handle, u"WriteVideoData")) return -1;
    auto* writer = static_cast<avi::AviWriter*>(handle);
    // A nonzero selector picks the A buffer and its length, zero the B pair; keyFrame applies to
    // either.
    if (desc->selector) return writer->writeVideoFrame(desc->dataA, desc->lengthA, desc->keyFrame);
    return writer->writeVideoFrame(desc->dataB, desc->lengthB, desc->keyFrame);
}

void WriteExtraData(void* handle, const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData,
                    int32_t extraLength) noexcept {
    if (!handle || !isLiveWriter(handle, u"WriteExtraData")) return;
    static_cast<avi::AviWriter*>(handle)->applyExtraData(auxData, auxLength, extraData, extraLength);
}

}  // namespace plugin
