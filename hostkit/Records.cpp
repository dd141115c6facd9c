/*
 * Fills the parameter and sample records that are passed across the plug-in interface. A record
 * starts in newEncParam with its streams marked absent; setVideo and setAudio then copy settings
 * in and clear the matching flag, and noVideo and noAudio raise it again. The sample descriptors
 * hold the caller's pointers, not copies, so the buffers must outlive them.
 */
#include "hostkit/Records.h"

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"

namespace hostkit {

std::unique_ptr<EncParam> newEncParam(uint32_t fileFourcc) {
    auto p = std::make_unique<EncParam>();
    std::memset(p.get(), 0, sizeof *p);
    p->noVideo = 1;
    p->noAudio = 1;
    p->noSubpicture = 1;
    p->fileFourcc = fileFourcc;
    return p;
}

void setVideo(EncParam& p, const VideoSettings& video) {
    p.noVideo = 0;
    p.video.streamfourcc = video.codec;
    p.video.width = video.width;
    p.video.height = video.height;
    p.video.framerate = video.framerate;
    p.video.bitrate = video.bitrate;
    p.video.maxBitrate = video.maxBitrate;
}

void setAudio(EncParam& p, const AudioSettings& audio) {
    p.noAudio = 0;
    p.audio.streamfourcc = audio.codec;
    p.audio.samplerate = audio.samplerate;
    p.audio.channel = audio.channels;
    p.audio.bitsPerSample = audio.bitsPerSample;
    p.audio.bitrate = audio.bitrate;
    // The last unit stays the terminator.
    size_t n = std::min(audio.language.size(), sizeof p.audio.language / sizeof p.audio.language[0] - 1);
    // No NUL is written here; the zeroes from newEncParam end the string.
    for (size_t i = 0; i < n; ++i) p.audio.language[i] = MxqChar(audio.language[i]);
}

// Raises only the flag; values from an earlier setVideo stay in the record.
void noVideo(EncParam& p) { p.noVideo = 1; }
void noAudio(EncParam& p) { p.noAudio = 1; }

VideoSampleDesc videoSample(uint8_t* data, int32_t length, bool key, VideoField field) {
    VideoSampleDesc d;
    std::memset(&d, 0, sizeof d);
    if (field == VideoField::a) {
        d.selector = 1;
        d.dataA = data;
        d.lengthA = length;
    } else {
        // Selector 0 names pair B, and pair A keeps its null pointer and zero length.
        d.selector = 0;
        d.dataB = data;
        d.lengthB = length;
    }
    d.keyFrame = key ? 1 : 0;
    return d;
}

AudioSampleDesc audioSample(const uint8_t* data, int32_t length) {
    AudioSampleDesc d;
    std::memset(&d, 0, sizeof d);
    d.data = data;
    d.length = length;
    return d;
}

// Units of three bytes and of none give 4 + 3 + 4 = 11 bytes.
std::vector<uint8_t> extraDataBlob(std::initializer_list<Unit> units) {
    std::vector<uint8_t> blob;
    for (const Unit& u : units) {
        uint8_t size[4];
        common::storeLE32(size, uint32_t(u.length));
        blob.insert(blob.end(), size, size + 4);
        if (u.data && u.length > 0) blob.insert(blob.end(), u.data, u.data + u.length);
    }
    return blob;
}

}  // namespace hostkit
