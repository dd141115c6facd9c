// What the tool writes for an input: which streams, under which fourccs,
// how their packets must be prepared, and the EncParam that describes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include <mx_qorn/mx_qorn.h>

#include "codecs/PlayerProfiles.h"
#include "records/WriterRules.h"
#include "Error.h"
#include "Fields.h"

namespace mxmux {

enum class Preparation {
    none,
    annexB,     // length-prefixed H.264 to start codes (h264_mp4toannexb)
    dumpExtra,  // codec headers in front of key frames (dump_extra)
};

// The two streams a file holds, named for what they carry.
enum class StreamKind { video, audio };

// Copy the packets, or decode and encode them to what the format carries.
enum class Route { copy, transcode };

// The user's choices for what is transcoded and how.
struct ConvertOptions {
    std::string videoCodec, audioCodec;  // "": copy what can be; else copy, h264, mpeg4 / copy, mp3, ac3, pcm
    int crf = -1;
    std::string preset;
    int64_t videoBitrate = 0, audioBitrate = 0;
    int width = 0, height = 0;  // a box to fit inside
    AVRational fps{0, 0};
    int threads = 0;
    std::string profile;  // "DIVX": a player profile's name, or "none"; "": home-theater
    std::string deinterlace;  // "on", "off"; "": auto
};

// What a transcode does with interlaced pictures.
enum class FieldHandling { none, deinterlace, encodeFields };

struct StreamPlan {
    int inputIndex = -1;  // -1: no such stream in the output
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::string codecName;
    uint32_t fourcc = 0;
    Preparation preparation = Preparation::none;
    // Extradata for the plug-in, named as in its calls: extraData is the
    // unit used first (SPS, or FFV1's private data), auxData the second (PPS).
    std::vector<uint8_t> extraData, auxData;
    bool sendExtraData = false;
    // Audio: bytes of one frame when packets hold several (IMA ADPCM
    // blocks), else 0; bytes of one sample frame for PCM.
    int blockAlign = 0;
    double frameRate = 0;
    Route route = Route::copy;
    AVCodecID target = AV_CODEC_ID_NONE;  // what a transcoded stream becomes
    AVRational rate{0, 1};                // video: the constant rate
    int width = 0, height = 0;            // video: the output's size
    int sampleRate = 0, channels = 0;     // audio: the output's
    int64_t bitRate = 0;                  // a transcoded stream's target, 0: constant quality
    bool bitRateCapped = false;           // lowered so that a frame's share fits the profile's buffer
    int turns = 0;                        // video: quarter turns clockwise the input asks to be shown with
    // Video copied although players of the format seldom decode it: its
    // profile and chroma format ("High 10 profile, 4:2:0 at 10 bits").
    std::string hardToDecode;
    // Copied although it breaks the plan's player profile: what breaks it.
    std::string breaksProfile;
    // Transcoded video: its fields, and what is done with them.
    FieldOrder fields;
    FieldHandling fieldHandling = FieldHandling::none;
    // Video transcoded under a profile: the input's rate, when the profile
    // made the output's rate half of it (or a quarter...).
    AVRational inputRate{0, 1};
};

// The bytes of each chunk the writer stores an audio stream's packets in,
// when it cuts them into blocks (IMA ADPCM); else 0.
inline int chunkBlock(const StreamPlan& audio) {
    return records::chunksInBlocks(records::audioFormatTag(audio.fourcc)) ? audio.blockAlign : 0;
}

struct Plan {
    StreamPlan video, audio;
    // The standalone players' profile a "DIVX" file is made for (what the
    // encoder keeps to, what a copy is held to); null: none.
    const codecs::PlayerProfile* profile = nullptr;
    std::unique_ptr<EncParam> param;  // 34 KB: on the heap
    // Each input stream the output leaves out, why, and how to pick it:
    // "stream 2 (audio, eng, ac3): the format carries one audio stream; --audio 2 writes it instead",
    // with the reason's stable code for programs (docs/mxmux.md lists them).
    struct Left {
        int inputIndex;
        const char* code;
        std::string text;
    };
    std::vector<Left> notWritten;
};

// The largest picture mxmux takes: what AVI readers and the encoders take
// (MPEG-4 Part 2 stores a side in 13 bits; H.264's largest level holds
// 139264 macroblocks, 8192x4320). Decoders are held to it too, so a stream
// that grows its pictures mid-way cannot take unbounded memory.
constexpr int maxPictureSide = 8192;
constexpr int64_t maxPicturePixels = int64_t(8192) * 4320;
inline bool pictureSizeTaken(int width, int height) {
    return width <= maxPictureSide && height <= maxPictureSide && int64_t(width) * height <= maxPicturePixels;
}
inline std::string pictureLimitText() { return "at most 8192 pixels a side and 8192x4320 pixels in all"; }

struct StreamChoice {
    int video = -2;  // -2: the first of its kind, -1: none, else an input index
    int audio = -2;
};

// Fills plan for writing the chosen streams of input into the format of
// entry (a single-stream table entry); an error with one clear sentence.
// frameTimes: per input stream, the presentation times (seconds) of its
// first frames, which tell the video's rate; leadingPackets: the input's
// first packets in file order, which tell what a copy would hold.
Error makePlan(AVFormatContext* input, const std::vector<std::vector<double>>& frameTimes,
               const std::vector<const AVPacket*>& leadingPackets, const FileFormatDesc& entry,
               const StreamChoice& choice, const ConvertOptions& convert, Plan& plan);

// The codecs a format carries, as a sentence part: "audio AC3, video havc, N264".
std::string carriedCodecs(const FileFormatDesc& entry);

}  // namespace mxmux
