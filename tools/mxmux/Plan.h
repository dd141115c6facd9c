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

namespace mxmux {

enum class Preparation {
    none,
    annexB,     // length-prefixed H.264 to start codes (h264_mp4toannexb)
    dumpExtra,  // codec headers in front of key frames (dump_extra)
};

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
};

struct Plan {
    StreamPlan video, audio;
    std::unique_ptr<EncParam> param;  // 34 KB: on the heap
};

struct StreamChoice {
    int video = -2;  // -2: the first of its kind, -1: none, else an input index
    int audio = -2;
};

// Fills plan for writing the chosen streams of input into the format of
// entry (a single-stream table entry); false with one clear sentence in error.
bool makePlan(AVFormatContext* input, const FileFormatDesc& entry, const StreamChoice& choice, Plan& plan,
              std::string& error);

// The codecs a format carries, as a sentence part: "audio AC3, video havc, N264".
std::string carriedCodecs(const FileFormatDesc& entry);

}  // namespace mxmux
