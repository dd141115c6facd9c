// The records a host hands the plug-in: EncParam (33 KB, so on the heap and
// zeroed, as hosts give it) and the sample descriptors.
#pragma once

#include <cstdint>
#include <memory>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <mx_qorn/mx_qorn.h>

namespace hostkit {

struct VideoSettings {
    uint32_t codec = 0;
    int32_t width = 0;
    int32_t height = 0;
    double framerate = 0;
    int32_t bitrate = 0;  // only logged
    int32_t maxBitrate = 0;
};

struct AudioSettings {
    uint32_t codec = 0;
    int32_t samplerate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int32_t bitrate = 0;
    std::u16string_view language;  // only logged
};

// Every byte zero, then the file fourcc and no stream at all.
std::unique_ptr<EncParam> newEncParam(uint32_t fileFourcc);
// Turns a stream on with these values; the other fields stay as they are.
void setVideo(EncParam& p, const VideoSettings& video);
void setAudio(EncParam& p, const AudioSettings& audio);
void noVideo(EncParam& p);
void noAudio(EncParam& p);

// Which pair of a video descriptor carries the frame: A (selector 1) or B (0).
enum class VideoField { a, b };

// A zeroed descriptor with the frame in the chosen pair.
VideoSampleDesc videoSample(uint8_t* data, int32_t length, bool key, VideoField field = VideoField::a);
AudioSampleDesc audioSample(const uint8_t* data, int32_t length);

// ExtraDataBlob: per unit its int32 length, then its bytes.
struct Unit {
    const uint8_t* data;
    int32_t length;
};
std::vector<uint8_t> extraDataBlob(std::initializer_list<Unit> units);

}  // namespace hostkit
