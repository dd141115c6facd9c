// Owning handles for libav's objects, each freed by its own function, so
// that no branch frees by hand. An allocation that fails throws
// std::bad_alloc, as the standard library's do: the tool has one "out of
// memory" path, where a job and its threads are stopped (runMux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace mxmux {

namespace av {
struct FreePacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreeCodecContext {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct CloseInput {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct FreeFilter {
    void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};
struct FreeScaler {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FreeResampler {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FreeFifo {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct FreeGraph {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
}  // namespace av

using PacketPtr = std::unique_ptr<AVPacket, av::FreePacket>;
using FramePtr = std::unique_ptr<AVFrame, av::FreeFrame>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, av::FreeCodecContext>;
using InputPtr = std::unique_ptr<AVFormatContext, av::CloseInput>;
using FilterPtr = std::unique_ptr<AVBSFContext, av::FreeFilter>;
using ScalerPtr = std::unique_ptr<SwsContext, av::FreeScaler>;
using ResamplerPtr = std::unique_ptr<SwrContext, av::FreeResampler>;
using FifoPtr = std::unique_ptr<AVAudioFifo, av::FreeFifo>;
// A filter graph; its filters are freed with it.
using GraphPtr = std::unique_ptr<AVFilterGraph, av::FreeGraph>;

// What an allocation returned, or std::bad_alloc when it returned nothing.
template <typename T>
T* allocated(T* object) {
    if (!object) throw std::bad_alloc();
    return object;
}
// A libav call that fails only for want of memory (a buffer, a copy).
inline void enoughMemory(int rc) {
    if (rc < 0) throw std::bad_alloc();
}
inline PacketPtr newPacket() { return PacketPtr(allocated(av_packet_alloc())); }
inline FramePtr newFrame() { return FramePtr(allocated(av_frame_alloc())); }

// Options for libav's open calls: one dictionary, or one a stream, each
// freed with this (a call leaves in them what it did not take).
class Options {
public:
    explicit Options(size_t count = 1) : dictionaries_(count, nullptr) {}
    ~Options() {
        for (AVDictionary*& d : dictionaries_) av_dict_free(&d);
    }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    void set(size_t i, const char* key, const char* value) {
        enoughMemory(av_dict_set(&dictionaries_[i], key, value, 0));
    }
    void set(size_t i, const char* key, int64_t value) {
        enoughMemory(av_dict_set_int(&dictionaries_[i], key, value, 0));
    }
    // What the call takes: the first dictionary's address, or null for none.
    AVDictionary** get() { return dictionaries_.empty() ? nullptr : dictionaries_.data(); }

private:
    std::vector<AVDictionary*> dictionaries_;
};

// libav's words for an error code.
inline std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The sentence every "out of memory" ends in.
inline constexpr const char* outOfMemory = "out of memory";

}  // namespace mxmux
