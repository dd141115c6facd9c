// Transcoding what a format cannot carry: decode with libavcodec, bring to
// a constant rate, scale or resample, encode. Each stream runs in threads
// of its own; what comes out is a packet for the plug-in with its time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Av.h"
#include "Error.h"
#include "Fields.h"
#include "Timing.h"
#include "Unit.h"

namespace mxmux {

// Damage a decoder concealed: errors it logged (counted in logged by
// libav's log callback, from any of the decoder's threads, through the
// context's opaque) and frames it flagged. A packet that brought any of
// that, and that the decoder did not reject outright, counts once.
// Streams end a little apart; a video that damage ended this much before
// the input's end lost pictures there.
constexpr double lostVideo = 0.5;

struct DecoderErrors {
    std::atomic<int64_t> logged{0};
    // Until a video's second key frame: references missing are those of
    // its start, no damage.
    std::atomic<bool> starting{false};
    int64_t seen = 0;
    int64_t count = 0;
    // After a packet was sent and its frames drained: true when it counted.
    bool step(bool rejected, bool concealed);
};

// A decoded picture at the output's size and format, to be encoded count
// times in a row; no frame: that many empty video frames.
struct Picture {
    Picture() = default;
    Picture(FramePtr owned, int64_t times) : frame(std::move(owned)), count(times) {}
    FramePtr frame;
    int64_t count = 0;
};
using EmitPicture = std::function<bool(Picture&&)>;

struct VideoTarget {
    AVCodecID codec = AV_CODEC_ID_NONE;  // H264 or MPEG4
    int width = 0, height = 0;           // even, as shown
    int turns = 0;                       // quarter turns clockwise from the decoded picture to the shown one
    AVRational rate{25, 1};
    AVRational inputRate{0, 1};          // the input's, when rate keeps one of every few of its frames
    int crf = -1;                        // H.264; -1: the default
    std::string preset;                  // H.264
    int64_t bitRate = 0;                 // 0: constant quality
    // MPEG-4 Part 2 for a player profile: the decoder model's fill rate,
    // buffer and its fullness at the start (bits) the rate control keeps
    // to; 0: no model.
    int64_t maxRate = 0, bufferBits = 0, initialBufferBits = 0;
    bool globalHeader = false;           // parameter sets as extradata, not in the frames
    int threads = 0;                     // 0: all cores
    double origin = 0;                   // the time of slot 0 on the job's clock
    int64_t leading = 0;                 // empty frames before the first picture
    // Interlaced input: deinterlaced to a frame a frame, or (H.264) scaled
    // field by field and encoded as fields, in this order.
    bool deinterlace = false, fields = false, topFirst = true;
};

// Decodes and brings pictures to the constant rate and the output's size.
class VideoDecoder {
public:
    VideoDecoder() = default;
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    Error open(const AVStream* input, const VideoTarget& target);
    // A packet of the input, or null at its end. An error on a failure, a
    // silent one when emit refused.
    Error send(const AVPacket* packet, const EmitPicture& emit);
    // Before the end: the last picture shows until seconds (the input's
    // clock) where that is more than lostVideo past its end, by at most a
    // jump's worth more.
    void lastUntil(double seconds) { until_ = seconds; }
    // Packets the decoder rejected or the demuxer found damaged, or that
    // the decoder concealed damage in.
    int64_t rejected() const { return rejected_ + errors_.count; }
    const RateConverter& rate() const { return rate_; }

private:
    Error receive(const EmitPicture& emit);
    Error place(AVFrame* frame, const EmitPicture& emit);
    Error convert(const AVFrame* frame, FramePtr& out);
    Error scaleFields(const AVFrame* frame, AVFrame* out);

    VideoTarget target_;
    AVRational timeBase_{1, 1};
    CodecContextPtr decoder_;
    ScalerPtr scaler_;
    int scaledFrom_[3] = {0, 0, -1};  // the scaler's input: width, height, format
    FramePtr decoded_;
    Deinterlacer deinterlacer_;
    FramePtr held_;  // the last picture, until the next one settles how long it shows
    RateConverter rate_{25, 0};
    bool started_ = false;
    double lastTime_ = 0;
    double until_ = -1e300;
    double frameStep_ = 0.04;  // an input frame's spacing
    int64_t rejected_ = 0;
    bool concealed_ = false;
    int64_t keys_ = 0;  // key frames sent
    DecoderErrors errors_;
};

class VideoEncoder {
public:
    VideoEncoder() = default;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    Error open(const VideoTarget& target, AVRational aspect);
    const AVCodecContext* context() const { return encoder_.get(); }
    // A picture, or none at the end of the stream. An error on a failure,
    // a silent one when emit refused.
    Error encode(const Picture* picture, const EmitUnit& emit);

private:
    Error receive(const EmitUnit& emit);

    VideoTarget target_;
    CodecContextPtr encoder_;
    int64_t index_ = 0;  // slots written, empty frames included
};

struct AudioTarget {
    AVCodecID codec = AV_CODEC_ID_NONE;  // MP3, AC3 or PCM_S16LE
    int sampleRate = 0;
    int channels = 0;
    int64_t bitRate = 0;
    int threads = 0;
    double origin = 0;         // the time of the first sample on the job's clock
    int64_t leadingSamples = 0;  // silence before the first decoded sample (< 0: samples to cut)
    bool alongVideo = false;     // timed against a video stream, to the sample
};

// Decodes, resamples and encodes; the priming samples the input hides
// (its edit list, its skip-samples) are trimmed by the decoder.
class AudioTranscoder {
public:
    AudioTranscoder() = default;
    ~AudioTranscoder();
    AudioTranscoder(const AudioTranscoder&) = delete;
    AudioTranscoder& operator=(const AudioTranscoder&) = delete;

    Error open(const AVStream* input, const AudioTarget& target);
    Error send(const AVPacket* packet, const EmitUnit& emit);
    int64_t rejected() const { return rejected_ + errors_.count; }
    int64_t samples() const { return samplesOut_; }
    // The silence written where the input's audio has gaps.
    int64_t filledSamples() const { return filledSamples_; }

private:
    Error receive(const EmitUnit& emit);
    Error encodeFifo(bool final, const EmitUnit& emit);
    Error receivePackets(const EmitUnit& emit);
    // Throws std::bad_alloc when the queue cannot take them.
    void addSilence(int64_t samples);
    Error fillSilence(int64_t samples, const EmitUnit& emit);
    Error startResampler(const AVChannelLayout& layout, int format, int rate);
    Error followInput(const AVFrame* frame);
    Error resample(const uint8_t** data, int count);
    void dropLeading();

    AudioTarget target_;
    CodecContextPtr decoder_;
    CodecContextPtr encoder_;
    ResamplerPtr resampler_;
    FifoPtr fifo_;
    FramePtr decoded_;
    int frameSize_ = 0;       // samples the encoder takes a frame
    int pcmFrameBytes_ = 0;
    int64_t samplesIn_ = 0;   // samples given to the encoder
    int64_t samplesOut_ = 0;  // samples of the packets emitted
    int64_t rejected_ = 0;
    int64_t leadingSamples_ = 0;
    int64_t padding_ = 0;      // the encoder's delay
    int64_t realSamples_ = 0;  // silence and decoded samples, without the last frame's padding
    bool ending_ = false;
    AudioGaps gaps_;
    int64_t filledSamples_ = 0;
    int64_t dropSamples_ = 0;  // still to cut from the start
    // What the resampler takes: the last decoded frame's layout, format, rate.
    AVChannelLayout inLayout_{};
    int inFormat_ = -1, inRate_ = 0;
    bool concealed_ = false;
    DecoderErrors errors_;
};

// Frames of silence in a copied stream's codec and parameters (MP3, AC-3,
// IMA ADPCM blocks of blockAlign bytes, or PCM), for an audio stream that
// starts after the video: count frames, or an error.
Error silentFrames(AVCodecID codec, int sampleRate, int channels, int64_t bitRate, int blockAlign, int64_t count,
                   std::vector<std::vector<uint8_t>>& frames);

// Samples in one frame of a copied audio stream.
int samplesPerFrame(const AVCodecParameters* par);

}  // namespace mxmux
