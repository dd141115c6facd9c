#include "Fields.h"

#include <algorithm>
#include <cstdlib>

#include "Stamps.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dict.h>
}

namespace mxmux {
namespace {

// Frames the detector looks at, and a decoder's frames that show the
// stream's own word on progressive coding.
constexpr int detectorFrames = 60;
constexpr int flagFrames = 4;

bool interlacedFrame(const AVFrame* f) {
#ifdef AV_FRAME_FLAG_INTERLACED
    return f->flags & AV_FRAME_FLAG_INTERLACED;
#else
    return f->interlaced_frame;
#endif
}

bool topFieldFirst(const AVFrame* f) {
#ifdef AV_FRAME_FLAG_TOP_FIELD_FIRST
    return f->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
    return f->top_field_first;
#endif
}

// buffer -> NAME=ARGS -> buffersink, for frames like the one given.
Error openGraph(const AVFrame* like, AVRational timeBase, const char* name, const std::string& args, int threads,
                GraphPtr& graph, AVFilterContext*& source, AVFilterContext*& sink) {
    graph.reset(allocated(avfilter_graph_alloc()));
    graph->nb_threads = threads;
    AVRational aspect = like->sample_aspect_ratio.num > 0 ? like->sample_aspect_ratio : AVRational{1, 1};
    std::string input = "video_size=" + std::to_string(like->width) + "x" + std::to_string(like->height) +
                        ":pix_fmt=" + std::to_string(like->format) + ":time_base=" + std::to_string(timeBase.num) +
                        "/" + std::to_string(timeBase.den) + ":pixel_aspect=" + std::to_string(aspect.num) + "/" +
                        std::to_string(aspect.den);
    AVFilterContext* filter = nullptr;
    int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", input.c_str(), nullptr,
                                          graph.get());
    if (rc >= 0) {
        const AVFilter* f = avfilter_get_by_name(name);
        rc = f ? avfilter_graph_create_filter(&filter, f, name, args.c_str(), nullptr, graph.get())
               : AVERROR_FILTER_NOT_FOUND;
    }
    if (rc >= 0)
        rc = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                          graph.get());
    if (rc >= 0) rc = avfilter_link(source, 0, filter, 0);
    if (rc >= 0) rc = avfilter_link(filter, 0, sink, 0);
    if (rc >= 0) rc = avfilter_graph_config(graph.get(), nullptr);
    if (rc < 0) {
        graph.reset();
        return Error(std::string("cannot start libavfilter's ") + name + " filter: " + errorText(rc));
    }
    return {};
}

double metadataNumber(const AVFrame* f, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(f->metadata, key, nullptr, 0);
    return e ? std::atof(e->value) : 0;
}

// The detector over the frames given: tff, bff and progressive counts of
// its multi-frame decisions.
class Detector {
public:
    explicit Detector(AVRational timeBase, int threads) : timeBase_(timeBase), threads_(threads) {}
    // False once it has seen enough, or cannot run.
    bool add(AVFrame* frame) {
        // A stricter threshold than idet's own 1.04, which takes fine
        // moving detail in progressive pictures for fields.
        if (!graph_ && (failed_ || openGraph(frame, timeBase_, "idet", "intl_thres=1.5", threads_, graph_, source_,
                                             sink_))) {
            failed_ = true;
            return false;
        }
        if (av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
        read();
        return ++frames_ < detectorFrames;
    }
    FieldOrder result() {
        if (graph_ && av_buffersrc_add_frame_flags(source_, nullptr, 0) >= 0) read();
        FieldOrder order;
        double interlaced = tff_ + bff_;
        // Mostly interlaced frames, and enough of them, mostly in one order:
        // a still picture leaves the detector undecided, which is no sign
        // of fields.
        order.interlaced = interlaced >= 5 && interlaced >= 2 * progressive_ &&
                           std::max(tff_, bff_) >= 2 * std::min(tff_, bff_);
        order.topFirst = tff_ >= bff_;
        order.detected = order.interlaced;
        return order;
    }

private:
    void read() {
        FramePtr out = newFrame();
        while (av_buffersink_get_frame(sink_, out.get()) >= 0) {
            tff_ = metadataNumber(out.get(), "lavfi.idet.multiple.tff");
            bff_ = metadataNumber(out.get(), "lavfi.idet.multiple.bff");
            progressive_ = metadataNumber(out.get(), "lavfi.idet.multiple.progressive");
            av_frame_unref(out.get());
        }
    }

    AVRational timeBase_;
    int threads_;
    GraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    bool failed_ = false;
    int frames_ = 0;
    double tff_ = 0, bff_ = 0, progressive_ = 0;
};

}  // namespace

FieldOrder probeFields(const AVStream* st, const std::vector<const AVPacket*>& leading, int threads) {
    FieldOrder order;
    AVFieldOrder said = st->codecpar->field_order;
    if (said == AV_FIELD_TT || said == AV_FIELD_BB || said == AV_FIELD_TB || said == AV_FIELD_BT) {
        order.interlaced = true;
        order.topFirst = said == AV_FIELD_TT || said == AV_FIELD_BT;
        return order;
    }
    // The container may call woven fields progressive: the decoder's flags
    // tell how the pictures are coded.
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return order;
    CodecContextPtr decoder(allocated(avcodec_alloc_context3(codec)));
    enoughMemory(avcodec_parameters_to_context(decoder.get(), st->codecpar));
    decoder->pkt_timebase = st->time_base;
    decoder->thread_count = threads;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return order;
    // The detector looks when the stream says nothing, and at coded fields
    // whose order the container does not state: the decoder's order is
    // then its guess (from the fields' picture order counts, which some
    // encoders, libx264 among them, set the other way round).
    Detector detector(st->time_base, threads);
    bool detect = said == AV_FIELD_UNKNOWN;
    FramePtr frame = newFrame();
    int frames = 0;
    bool done = false;
    auto drain = [&] {
        while (!done && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (!order.interlaced && interlacedFrame(frame.get())) {
                order.interlaced = true;
                order.topFirst = topFieldFirst(frame.get());
                detect = true;
            }
            if (detect) {
                frame->pts = frameStamp(frame.get());
                detect = detector.add(frame.get());
            }
            av_frame_unref(frame.get());
            done = ++frames >= flagFrames && !detect;
        }
    };
    for (const AVPacket* p : leading) {
        if (done) break;
        if (p->stream_index != st->index) continue;
        avcodec_send_packet(decoder.get(), p);
        drain();
    }
    if (!done) {
        avcodec_send_packet(decoder.get(), nullptr);
        drain();
    }
    if (frames == 0 || (!order.interlaced && said != AV_FIELD_UNKNOWN)) return order;
    FieldOrder found = detector.result();
    if (!order.interlaced) return found;
    // Coded as fields: the detector settles their order when it is sure.
    if (found.interlaced && found.topFirst != order.topFirst) order = found;
    return order;
}

void markFields(AVFrame* f, bool topFirst) {
#ifdef AV_FRAME_FLAG_INTERLACED
    f->flags |= AV_FRAME_FLAG_INTERLACED;
    f->flags = topFirst ? f->flags | AV_FRAME_FLAG_TOP_FIELD_FIRST : f->flags & ~AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
    f->interlaced_frame = 1;
    f->top_field_first = topFirst;
#endif
}

// --- the deinterlacer ---------------------------------------------------------

void Deinterlacer::open(AVRational timeBase, bool topFirst, int threads) {
    timeBase_ = timeBase;
    topFirst_ = topFirst;
    threads_ = threads;
    out_ = newFrame();
}

Error Deinterlacer::start(const AVFrame* frame) {
    // Every frame, one out for each in, at its time: the rate stays.
    std::string args = std::string("mode=send_frame:deint=all:parity=") + (topFirst_ ? "tff" : "bff");
    if (Error e = openGraph(frame, timeBase_, "bwdif", args, threads_, graph_, source_, sink_)) return e;
    from_[0] = frame->width;
    from_[1] = frame->height;
    from_[2] = frame->format;
    return {};
}

Error Deinterlacer::push(AVFrame* frame, const Take& take) {
    bool changed = frame && graph_ &&
                   (frame->width != from_[0] || frame->height != from_[1] || frame->format != from_[2]);
    if (graph_ && (!frame || changed)) {
        // What the filter holds goes out before the end or the new picture.
        int rc = av_buffersrc_add_frame_flags(source_, nullptr, 0);
        if (rc < 0) return Error("libavfilter's bwdif filter failed: " + errorText(rc));
        Error e = drain(take);
        graph_.reset();
        if (e) return e;
    }
    if (!frame) return {};
    if (!graph_)
        if (Error e = start(frame)) return e;
    int rc = av_buffersrc_add_frame_flags(source_, frame, 0);
    if (rc < 0) return Error("libavfilter's bwdif filter failed: " + errorText(rc));
    return drain(take);
}

Error Deinterlacer::drain(const Take& take) {
    for (;;) {
        int rc = av_buffersink_get_frame(sink_, out_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return Error("libavfilter's bwdif filter failed: " + errorText(rc));
        // The filter counts in fields: its time base is half the input's.
        if (out_->pts != AV_NOPTS_VALUE)
            out_->pts = av_rescale_q(out_->pts, av_buffersink_get_time_base(sink_), timeBase_);
        if (Error e = take(out_.get())) return e;
    }
}

}  // namespace mxmux
