#include "Transcode.h"

#include "Plan.h"
#include "Stamps.h"
#include "codecs/Encoders.h"
#include "records/WriterRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace mxmux {
namespace {

Error openDecoder(const AVStream* input, int threads, DecoderErrors* errors, CodecContextPtr& decoder) {
    const AVCodec* codec = avcodec_find_decoder(input->codecpar->codec_id);
    if (!codec)
        return Error(std::string("libavcodec has no decoder for ") + avcodec_get_name(input->codecpar->codec_id));
    CodecContextPtr ctx(allocated(avcodec_alloc_context3(codec)));
    enoughMemory(avcodec_parameters_to_context(ctx.get(), input->codecpar));
    ctx->pkt_timebase = input->time_base;
    // A stream that grows its pictures mid-way is held to the size mxmux
    // takes: the decoder rejects a larger picture before allocating it.
    ctx->max_pixels = maxPicturePixels;
    // Errors the decoder conceals are only told through the log, from
    // whichever of its threads met them: they count against this decoder.
    ctx->opaque = errors;
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    int rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) return Error(std::string("cannot open the ") + codec->name + " decoder: " + errorText(rc));
    decoder = std::move(ctx);
    return {};
}

// Every packet the encoder has ready, each to take, which owns it. An
// error on a failure, a silent one when take refused.
template <typename Take>
Error drainEncoder(AVCodecContext* encoder, Take&& take) {
    for (;;) {
        PacketPtr packet = newPacket();
        int rc = avcodec_receive_packet(encoder, packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return Error(std::string("the ") + encoder->codec->name + " encoder failed: " + errorText(rc));
        if (!take(std::move(packet))) return Error::silent();
    }
}

// A packet (null: the end) to a decoder: true when it is rejected, or the
// demuxer found it damaged (the decoder may conceal what it can).
bool sendRejected(AVCodecContext* decoder, const AVPacket* packet) {
    int rc = avcodec_send_packet(decoder, packet);
    return (rc < 0 && rc != AVERROR_EOF) || (packet && isDamaged(packet));
}

// Every frame the decoder has ready, each to take; a frame it fails on is
// counted in rejected, one it concealed damage in sets concealed. What
// take returned when it failed.
template <typename Take>
Error drainDecoder(AVCodecContext* decoder, AVFrame* frame, int64_t& rejected, bool& concealed, Take&& take) {
    for (;;) {
        int rc = avcodec_receive_frame(decoder, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) {
            rejected += 1;
            return {};
        }
        if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) concealed = true;
        if (Error e = take()) return e;
    }
}

}  // namespace

bool DecoderErrors::step(bool rejected, bool concealed) {
    int64_t now = logged.load(std::memory_order_relaxed);
    bool damaged = !rejected && (concealed || now != seen);
    seen = now;
    if (damaged) count += 1;
    return damaged;
}

// --- video -------------------------------------------------------------------

Error VideoDecoder::open(const AVStream* input, const VideoTarget& target) {
    target_ = target;
    timeBase_ = input->time_base;
    // A frame without a time stamp, and the last one, show for one frame of the input.
    frameStep_ = 1 / av_q2d(target.inputRate.num > 0 ? target.inputRate : target.rate);
    rate_ = RateConverter(av_q2d(target.rate), target.origin + double(target.leading) / av_q2d(target.rate),
                          target.inputRate.num > 0 ? av_q2d(target.inputRate) : 0);
    decoder_.reset();
    errors_.starting = true;
    Error e = openDecoder(input, target.threads, &errors_, decoder_);
    decoded_ = newFrame();
    if (target.deinterlace) deinterlacer_.open(input->time_base, target.topFirst, target.threads);
    return e;
}

// A 4:2:0 picture turned clockwise by quarter turns.
FramePtr turned(const AVFrame* in, int turns) {
    FramePtr out = newFrame();
    out->format = AV_PIX_FMT_YUV420P;
    out->width = turns % 2 ? in->height : in->width;
    out->height = turns % 2 ? in->width : in->height;
    enoughMemory(av_frame_get_buffer(out.get(), 0));
    for (int plane = 0; plane < 3; ++plane) {
        int w = plane ? (in->width + 1) / 2 : in->width;
        int h = plane ? (in->height + 1) / 2 : in->height;
        const uint8_t* src = in->data[plane];
        uint8_t* dst = out->data[plane];
        ptrdiff_t from = in->linesize[plane], to = out->linesize[plane];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t v = src[y * from + x];
                if (turns == 1) dst[x * to + (h - 1 - y)] = v;
                else if (turns == 2) dst[(h - 1 - y) * to + (w - 1 - x)] = v;
                else dst[(w - 1 - x) * to + y] = v;
            }
    }
    av_frame_copy_props(out.get(), in);
    return out;
}

Error VideoDecoder::convert(const AVFrame* frame, FramePtr& converted) {
    if (target_.turns) {
        // Scaled first, to the size that turns into the shown one.
        VideoTarget shown = target_;
        if (target_.turns % 2) std::swap(target_.width, target_.height);
        target_.turns = 0;
        FramePtr upright;
        Error e = convert(frame, upright);
        target_ = shown;
        if (e) return e;
        converted = turned(upright.get(), target_.turns);
        return {};
    }
    FramePtr out = newFrame();
    if (frame->width == target_.width && frame->height == target_.height && frame->format == AV_PIX_FMT_YUV420P) {
        enoughMemory(av_frame_ref(out.get(), frame));
        converted = std::move(out);
        return {};
    }
    // Fields are scaled each on its own: a field's lines, every other one.
    int lines = target_.fields ? 2 : 1;
    if (!scaler_ || scaledFrom_[0] != frame->width || scaledFrom_[1] != frame->height ||
        scaledFrom_[2] != frame->format) {
        // Bicubic, as ffmpeg's scale filter, in slices on the decoder's threads.
        scaler_.reset(allocated(sws_alloc_context()));
        SwsContext* scaler = scaler_.get();
        av_opt_set_int(scaler, "srcw", frame->width, 0);
        av_opt_set_int(scaler, "srch", frame->height / lines, 0);
        av_opt_set_int(scaler, "src_format", frame->format, 0);
        av_opt_set_int(scaler, "dstw", target_.width, 0);
        av_opt_set_int(scaler, "dsth", target_.height / lines, 0);
        av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(scaler, "threads", target_.fields ? 1 : target_.threads, 0);
        if (int rc = sws_init_context(scaler, nullptr, nullptr); rc < 0) {
            scaler_.reset();
            return Error("cannot scale the video: " + errorText(rc));
        }
        scaledFrom_[0] = frame->width;
        scaledFrom_[1] = frame->height;
        scaledFrom_[2] = frame->format;
    }
    out->format = AV_PIX_FMT_YUV420P;
    out->width = target_.width;
    out->height = target_.height;
    enoughMemory(av_frame_get_buffer(out.get(), 0));
    if (target_.fields) {
        if (Error e = scaleFields(frame, out.get())) return e;
    } else if (int rc = sws_scale_frame(scaler_.get(), out.get(), frame); rc < 0) {
        return Error("cannot scale the video: " + errorText(rc));
    }
    av_frame_copy_props(out.get(), frame);
    converted = std::move(out);
    return {};
}

// The top field's lines of each plane, then the bottom field's.
Error VideoDecoder::scaleFields(const AVFrame* frame, AVFrame* out) {
    for (int field = 0; field < 2; ++field) {
        const uint8_t* from[4] = {};
        uint8_t* to[4] = {};
        int fromStride[4] = {}, toStride[4] = {};
        for (int i = 0; i < 4; ++i) {
            if (frame->data[i]) {
                from[i] = frame->data[i] + (field ? frame->linesize[i] : 0);
                fromStride[i] = frame->linesize[i] * 2;
            }
            if (out->data[i]) {
                to[i] = out->data[i] + (field ? out->linesize[i] : 0);
                toStride[i] = out->linesize[i] * 2;
            }
        }
        if (int rc = sws_scale(scaler_.get(), from, fromStride, 0, frame->height / 2, to, toStride); rc < 0)
            return Error("cannot scale the video: " + errorText(rc));
    }
    return {};
}

Error VideoDecoder::receive(const EmitPicture& emit) {
    return drainDecoder(decoder_.get(), decoded_.get(), rejected_, concealed_, [&]() -> Error {
        // The frame's time rides in pts, through the deinterlacer too.
        decoded_->pts = frameStamp(decoded_.get());
        if (!target_.deinterlace) return place(decoded_.get(), emit);
        return deinterlacer_.push(decoded_.get(), [&](AVFrame* f) { return place(f, emit); });
    });
}

// A picture at its time: the one before is emitted as often as the rate
// converter says; this one is held. frame is unreferenced.
Error VideoDecoder::place(AVFrame* frame, const EmitPicture& emit) {
    int64_t ts = frame->pts;
    double time = ts != AV_NOPTS_VALUE ? double(ts) * av_q2d(timeBase_) : lastTime_ + frameStep_;
    lastTime_ = time;
    int64_t count = rate_.arrive(time);
    if (!started_) {
        started_ = true;
        int64_t leading = target_.leading + rate_.leading();
        if (leading > 0 && !emit({nullptr, leading})) return Error::silent();
    }
    // emit owns what it is given, whether it takes it or not.
    FramePtr last = std::move(held_);
    if (count > 0 && !emit({std::move(last), count})) return Error::silent();
    Error e = convert(frame, held_);
    av_frame_unref(frame);
    return e;
}

Error VideoDecoder::send(const AVPacket* packet, const EmitPicture& emit) {
    int64_t before = rejected_;
    concealed_ = false;
    if (packet && isKeyFrame(packet)) {
        if (keys_ == 1) errors_.starting = false;
        keys_ += 1;
    }
    if (sendRejected(decoder_.get(), packet)) rejected_ += 1;
    Error e = receive(emit);
    errors_.step(rejected_ != before, concealed_);
    if (e) return e;
    if (packet) return {};
    if (target_.deinterlace)
        if (Error d = deinterlacer_.push(nullptr, [&](AVFrame* f) { return place(f, emit); })) return d;
    // The end: the last picture shows for one frame.
    if (!held_) return {};
    double end = lastTime_ + frameStep_;
    if (until_ > end + lostVideo) end = std::min(until_, lastTime_ + jumpThreshold);
    int64_t count = rate_.finish(end);
    if (!emit({std::move(held_), count})) return Error::silent();
    return {};
}

Error VideoEncoder::open(const VideoTarget& target, AVRational aspect) {
    target_ = target;
    const AVCodec* codec =
        target.codec == AV_CODEC_ID_H264 ? avcodec_find_encoder_by_name("libx264") : avcodec_find_encoder(target.codec);
    if (!codec)
        return Error(std::string("libavcodec has no ") + (target.codec == AV_CODEC_ID_H264 ? "libx264" : "mpeg4") +
                     " encoder");
    encoder_.reset(allocated(avcodec_alloc_context3(codec)));
    AVCodecContext* e = encoder_.get();
    e->width = target.width;
    e->height = target.height;
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->time_base = av_inv_q(target.rate);
    e->framerate = target.rate;
    e->sample_aspect_ratio = aspect.num > 0 ? aspect : AVRational{1, 1};
    e->thread_count = target.threads;
    if (target.globalHeader) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Options options;
    if (target.codec == AV_CODEC_ID_H264) {
        options.set(0, "preset", target.preset.empty() ? codecs::h264DefaultPreset : target.preset.c_str());
        if (target.bitRate > 0)
            e->bit_rate = target.bitRate;
        else
            options.set(0, "crf", int64_t(target.crf >= 0 ? target.crf : codecs::h264DefaultCrf));
        // Readers that start at any key frame find the parameter sets there.
        std::string params = target.globalHeader ? "" : "repeat-headers=1";
        if (target.fields) {
            // The order from the start: libx264 does not take a change of
            // it from the frames into the stream.
            e->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            e->field_order = target.topFirst ? AV_FIELD_TT : AV_FIELD_BB;
            params += std::string(params.empty() ? "" : ":") + (target.topFirst ? "tff=1" : "bff=1");
        }
        if (!params.empty()) options.set(0, "x264-params", params.c_str());
        // AVI has no presentation times: a frame is shown at its index over
        // the rate only when frames are stored in the order they are shown.
        e->max_b_frames = 0;
    } else {
        e->codec_tag = MKTAG('D', 'I', 'V', 'X');
        if (target.bufferBits > 0) {
            // The players' decoder buffer, as the profile's rate control has
            // it (codecs/ProfileEngine.h). No B-frames: the encoder writes no packed bitstream, which
            // the players need for them. Quarter-pel, GMC and MPEG
            // matrices stay off, as they are by default.
            e->bit_rate = target.bitRate;
            e->rc_max_rate = target.maxRate;
            e->rc_buffer_size = int(target.bufferBits);
            e->rc_initial_buffer_occupancy = int(target.initialBufferBits);
            e->max_b_frames = 0;
        } else if (target.bitRate > 0) {
            e->bit_rate = target.bitRate;
        } else {
            e->flags |= AV_CODEC_FLAG_QSCALE;
            e->global_quality = FF_QP2LAMBDA * codecs::mpeg4DefaultQuantiser;
        }
    }
    int rc = avcodec_open2(e, codec, options.get());
    if (rc < 0) return Error(std::string("cannot open the ") + codec->name + " encoder: " + errorText(rc));
    return {};
}

Error VideoEncoder::receive(const EmitUnit& emit) {
    return drainEncoder(encoder_.get(), [&](PacketPtr packet) {
        int64_t dts = decodeStamp(packet.get());
        return emit({std::move(packet), target_.origin + double(dts) / av_q2d(target_.rate)});
    });
}

Error VideoEncoder::encode(const Picture* picture, const EmitUnit& emit) {
    if (!picture) {
        avcodec_send_frame(encoder_.get(), nullptr);
        return receive(emit);
    }
    if (!picture->frame) {
        // Empty frames say "the picture before, again"; at the start,
        // readers show nothing.
        for (int64_t i = 0; i < picture->count; ++i, ++index_)
            if (!emit({nullptr, target_.origin + double(index_) / av_q2d(target_.rate)})) return Error::silent();
        return {};
    }
    AVFrame* frame = picture->frame.get();
    for (int64_t i = 0; i < picture->count; ++i) {
        frame->pts = index_++;
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        if (target_.fields) markFields(frame, target_.topFirst);
        // A fixed quantiser is asked of each frame, or the encoder picks its own.
        if (encoder_->flags & AV_CODEC_FLAG_QSCALE) frame->quality = encoder_->global_quality;
        int rc = avcodec_send_frame(encoder_.get(), frame);
        if (rc < 0) return Error(std::string("the ") + encoder_->codec->name + " encoder failed: " + errorText(rc));
        if (Error e = receive(emit)) return e;
    }
    return {};
}

// --- audio -------------------------------------------------------------------

AudioTranscoder::~AudioTranscoder() { av_channel_layout_uninit(&inLayout_); }

Error AudioTranscoder::open(const AVStream* input, const AudioTarget& target) {
    target_ = target;
    decoder_.reset();
    if (Error e = openDecoder(input, target.threads, &errors_, decoder_)) return e;
    decoded_ = newFrame();
    AVChannelLayout layout;
    av_channel_layout_default(&layout, target.channels);
    if (target.codec == AV_CODEC_ID_PCM_S16LE) {
        frameSize_ = 2048;
        pcmFrameBytes_ = 2 * target.channels;
        // The resampler's output format without an encoder.
        encoder_.reset(allocated(avcodec_alloc_context3(nullptr)));
        encoder_->sample_fmt = AV_SAMPLE_FMT_S16;
        encoder_->sample_rate = target.sampleRate;
        av_channel_layout_copy(&encoder_->ch_layout, &layout);
    } else {
        const AVCodec* codec = target.codec == AV_CODEC_ID_MP3 ? avcodec_find_encoder_by_name("libmp3lame")
                                                               : avcodec_find_encoder(target.codec);
        if (!codec)
            return Error(std::string("libavcodec has no ") + (target.codec == AV_CODEC_ID_MP3 ? "libmp3lame" : "ac3") +
                         " encoder");
        encoder_.reset(allocated(avcodec_alloc_context3(codec)));
        encoder_->sample_rate = target.sampleRate;
        encoder_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&encoder_->ch_layout, &layout);
        encoder_->bit_rate = target.bitRate;
        encoder_->time_base = AVRational{1, target.sampleRate};
        int rc = avcodec_open2(encoder_.get(), codec, nullptr);
        if (rc < 0) return Error(std::string("cannot open the ") + codec->name + " encoder: " + errorText(rc));
        frameSize_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1152;
    }
    av_channel_layout_uninit(&layout);
    if (Error e = startResampler(decoder_->ch_layout, decoder_->sample_fmt, decoder_->sample_rate)) return e;
    fifo_.reset(allocated(av_audio_fifo_alloc(encoder_->sample_fmt, target.channels, frameSize_ * 4)));
    // The encoder's own delay is silence a reader plays first: the leading
    // silence is that much shorter; without silence to take it from, as
    // many samples are cut from the start (AVI has no field to say so), so
    // that the sound stays with the pictures to the sample.
    padding_ = encoder_->initial_padding > 0 ? encoder_->initial_padding : 0;
    int64_t lead = target.alongVideo ? target.leadingSamples - padding_ : 0;
    leadingSamples_ = std::max<int64_t>(0, lead);
    dropSamples_ = std::max<int64_t>(0, -lead);
    // Silence for the time the audio starts after the video.
    addSilence(leadingSamples_);
    return {};
}

// The resampler from what the decoder gives to the encoder's input; the
// output side never changes.
Error AudioTranscoder::startResampler(const AVChannelLayout& layout, int format, int rate) {
    resampler_.reset();
    av_channel_layout_uninit(&inLayout_);
    AVChannelLayout out;
    av_channel_layout_default(&out, target_.channels);
    int rc = av_channel_layout_copy(&inLayout_, &layout);
    SwrContext* made = nullptr;
    if (rc >= 0)
        rc = swr_alloc_set_opts2(&made, &out, encoder_->sample_fmt, target_.sampleRate, &inLayout_,
                                 AVSampleFormat(format), rate, 0, nullptr);
    resampler_.reset(made);
    if (rc >= 0) rc = swr_init(made);
    av_channel_layout_uninit(&out);
    inFormat_ = format;
    inRate_ = rate;
    if (rc < 0) {
        resampler_.reset();
        return Error("cannot resample the audio: " + errorText(rc));
    }
    return {};
}

// A decoded frame in another layout, rate or sample format than the one
// before (an ad break's stereo after 5.1, recordings joined): what the
// resampler holds of the old input is let out, and it starts afresh for
// the new one.
Error AudioTranscoder::followInput(const AVFrame* frame) {
    if (frame->format == inFormat_ && frame->sample_rate == inRate_ &&
        av_channel_layout_compare(&frame->ch_layout, &inLayout_) == 0)
        return {};
    if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0)
        return Error("the audio decoder gave a frame without a rate or channels");
    if (Error e = resample(nullptr, 0)) return e;
    return startResampler(frame->ch_layout, frame->format, frame->sample_rate);
}

// What comes before the first video slot, from the start of the first
// samples decoded (nothing else is in the queue yet).
void AudioTranscoder::dropLeading() {
    int64_t n = std::min<int64_t>(dropSamples_, av_audio_fifo_size(fifo_.get()));
    if (n <= 0) return;
    av_audio_fifo_drain(fifo_.get(), int(n));
    dropSamples_ -= n;
    realSamples_ -= n;
}

// A gap's silence, a piece at a time through the encoder: a long gap takes
// no more memory than a short one.
Error AudioTranscoder::fillSilence(int64_t samples, const EmitUnit& emit) {
    constexpr int64_t piece = 1 << 16;
    while (samples > 0) {
        int64_t n = std::min(samples, piece);
        addSilence(n);
        filledSamples_ += n;
        samples -= n;
        if (Error e = encodeFifo(false, emit)) return e;
    }
    return {};
}

// More than a frame can count would not fit in memory either.
void AudioTranscoder::addSilence(int64_t samples) {
    if (samples <= 0) return;
    if (samples > std::numeric_limits<int>::max()) throw std::bad_alloc();
    FramePtr silence = newFrame();
    silence->format = encoder_->sample_fmt;
    silence->nb_samples = int(samples);
    av_channel_layout_default(&silence->ch_layout, target_.channels);
    enoughMemory(av_frame_get_buffer(silence.get(), 0));
    av_samples_set_silence(silence->extended_data, 0, silence->nb_samples, target_.channels,
                           AVSampleFormat(silence->format));
    // The queue grows for them, or fails for want of memory.
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(silence->extended_data), silence->nb_samples) !=
        silence->nb_samples)
        throw std::bad_alloc();
    realSamples_ += samples;
}

Error AudioTranscoder::receivePackets(const EmitUnit& emit) {
    return drainEncoder(encoder_.get(), [&](PacketPtr packet) {
        // The encoder's flush pads the end; frames past the last real
        // sample would only lengthen the stream with silence.
        if (ending_ && samplesOut_ >= realSamples_ + padding_) return true;
        double time = target_.origin + double(samplesOut_) / target_.sampleRate;
        samplesOut_ += packet->duration > 0 ? packet->duration : frameSize_;
        return emit({std::move(packet), time});
    });
}

Error AudioTranscoder::encodeFifo(bool final, const EmitUnit& emit) {
    ending_ = final;
    AVSampleFormat format = encoder_->sample_fmt;
    int channels = target_.channels;
    while (av_audio_fifo_size(fifo_.get()) >= frameSize_ || (final && av_audio_fifo_size(fifo_.get()) > 0)) {
        int n = std::min(frameSize_, av_audio_fifo_size(fifo_.get()));
        bool small = encoder_->codec && (encoder_->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME |
                                                                          AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
        int frameSamples = pcmFrameBytes_ || small ? n : frameSize_;
        if (pcmFrameBytes_) {
            PacketPtr packet = newPacket();
            enoughMemory(av_new_packet(packet.get(), n * pcmFrameBytes_));
            void* planes[1] = {packet->data};
            av_audio_fifo_read(fifo_.get(), planes, n);
            double time = target_.origin + double(samplesOut_) / target_.sampleRate;
            samplesOut_ += n;
            samplesIn_ += n;
            if (!emit({std::move(packet), time})) return Error::silent();
            continue;
        }
        FramePtr frame = newFrame();
        frame->format = format;
        frame->nb_samples = frameSamples;
        frame->sample_rate = target_.sampleRate;
        enoughMemory(av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout));
        enoughMemory(av_frame_get_buffer(frame.get(), 0));
        // The last frame is padded with silence where the encoder takes
        // whole frames only.
        av_samples_set_silence(frame->extended_data, 0, frameSamples, channels, format);
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), n);
        frame->pts = samplesIn_;
        samplesIn_ += frameSamples;
        int rc = avcodec_send_frame(encoder_.get(), frame.get());
        frame.reset();
        if (rc < 0) return Error(std::string("the ") + encoder_->codec->name + " encoder failed: " + errorText(rc));
        if (Error e = receivePackets(emit)) return e;
    }
    if (final && !pcmFrameBytes_) {
        avcodec_send_frame(encoder_.get(), nullptr);
        return receivePackets(emit);
    }
    return {};
}

// Samples through the resampler into the queue; none: what it still holds.
Error AudioTranscoder::resample(const uint8_t** data, int count) {
    int capacity = swr_get_out_samples(resampler_.get(), count);
    if (capacity <= 0) return {};
    uint8_t** planes = nullptr;
    enoughMemory(
        av_samples_alloc_array_and_samples(&planes, nullptr, target_.channels, capacity, encoder_->sample_fmt, 0));
    int n = swr_convert(resampler_.get(), planes, capacity, data, count);
    if (n > 0) {
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), n);
        realSamples_ += n;
        dropLeading();
    }
    av_freep(&planes[0]);
    av_freep(&planes);
    if (n < 0) return Error("cannot resample the audio: " + errorText(n));
    return {};
}

Error AudioTranscoder::receive(const EmitUnit& emit) {
    return drainDecoder(decoder_.get(), decoded_.get(), rejected_, concealed_, [&]() -> Error {
        // A gap in the input's audio is silence, so that what follows it
        // keeps its time; a frame's time is its own, within a few ms.
        int64_t ts = frameStamp(decoded_.get());
        if (ts != AV_NOPTS_VALUE && decoded_->sample_rate > 0) {
            double time = double(ts) * av_q2d(decoder_->pkt_timebase);
            double gap = gaps_.arrive(time, double(decoded_->nb_samples) / decoded_->sample_rate);
            if (gap > 0)
                if (Error e = fillSilence(std::llround(gap * target_.sampleRate), emit)) return e;
        }
        Error e = followInput(decoded_.get());
        if (!e) e = resample(const_cast<const uint8_t**>(decoded_->extended_data), decoded_->nb_samples);
        av_frame_unref(decoded_.get());
        if (e) return e;
        return encodeFifo(false, emit);
    });
}

Error AudioTranscoder::send(const AVPacket* packet, const EmitUnit& emit) {
    int64_t before = rejected_;
    concealed_ = false;
    if (sendRejected(decoder_.get(), packet)) rejected_ += 1;
    Error e = receive(emit);
    errors_.step(rejected_ != before, concealed_);
    if (e) return e;
    if (packet) return {};
    // What the resampler still holds, then the last frame.
    if (Error r = resample(nullptr, 0)) return r;
    return encodeFifo(true, emit);
}

// --- silence for copied streams -----------------------------------------------

int samplesPerFrame(const AVCodecParameters* par) {
    int channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1;
    switch (par->codec_id) {
        case AV_CODEC_ID_MP3:
            return par->frame_size > 0 ? par->frame_size : int(records::mp3SamplesPerFrame(par->sample_rate));
        case AV_CODEC_ID_AC3: return int(records::ac3SamplesPerFrame);
        case AV_CODEC_ID_ADPCM_IMA_WAV:
            return int(records::imaAdpcmSamplesPerBlock(uint32_t(std::max(0, par->block_align)), uint32_t(channels)));
        default: return par->frame_size > 0 ? par->frame_size : 1;
    }
}

Error silentFrames(AVCodecID codecId, int sampleRate, int channels, int64_t bitRate, int blockAlign, int64_t count,
                   std::vector<std::vector<uint8_t>>& frames) {
    frames.clear();
    if (count <= 0) return {};
    if (codecId == AV_CODEC_ID_PCM_S16LE || codecId == AV_CODEC_ID_PCM_U8) {
        // count sample frames of blockAlign bytes: zero, or 0x80 for 8 bits.
        frames.emplace_back(size_t(count) * size_t(blockAlign), codecId == AV_CODEC_ID_PCM_U8 ? 0x80 : 0);
        return {};
    }
    const AVCodec* codec = codecId == AV_CODEC_ID_MP3 ? avcodec_find_encoder_by_name("libmp3lame")
                                                       : avcodec_find_encoder(codecId);
    if (!codec)
        return Error(std::string("libavcodec has no ") + avcodec_get_name(codecId) +
                     " encoder for the leading silence");
    CodecContextPtr context(allocated(avcodec_alloc_context3(codec)));
    AVCodecContext* e = context.get();
    e->sample_rate = sampleRate;
    e->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&e->ch_layout, channels);
    e->bit_rate = bitRate > 0 ? bitRate : 128000;
    e->time_base = AVRational{1, sampleRate};
    if (codecId == AV_CODEC_ID_ADPCM_IMA_WAV) e->block_align = blockAlign;
    int rc = avcodec_open2(e, codec, nullptr);
    if (rc < 0)
        return Error(std::string("cannot open the ") + codec->name + " encoder for the leading silence: " +
                     errorText(rc));
    FramePtr silence = newFrame();
    PacketPtr packet = newPacket();
    AVFrame* frame = silence.get();
    frame->format = e->sample_fmt;
    frame->nb_samples = e->frame_size > 0 ? e->frame_size : 1152;
    enoughMemory(av_channel_layout_copy(&frame->ch_layout, &e->ch_layout));
    frame->sample_rate = sampleRate;
    enoughMemory(av_frame_get_buffer(frame, 0));
    av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, channels, e->sample_fmt);
    bool ok = true;
    // The encoder's delay holds back its first packets: feed until enough
    // come out, then flush.
    for (int64_t sent = 0; ok && int64_t(frames.size()) < count; ++sent) {
        bool flush = sent > count + 8;
        frame->pts = sent * frame->nb_samples;
        ok = avcodec_send_frame(e, flush ? nullptr : frame) >= 0;
        while (ok && avcodec_receive_packet(e, packet.get()) == 0) {
            if (int64_t(frames.size()) < count) frames.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
        if (flush) break;
    }
    if (!ok || int64_t(frames.size()) < count)
        return Error(std::string("the ") + codec->name + " encoder made no leading silence");
    return {};
}

}  // namespace mxmux
