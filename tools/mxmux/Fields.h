// Interlaced video: what the input's fields are (the stream says, or
// libavfilter's idet detector finds out), and the deinterlacer of the
// transcoding path (libavfilter's bwdif). Progressive pictures never pass
// through a filter.
#pragma once

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Av.h"
#include "Error.h"

namespace mxmux {

struct FieldOrder {
    bool interlaced = false;
    bool topFirst = true;
    bool detected = false;  // by the detector: the stream did not say
};

// The fields of a video stream, from its codec parameters' field order,
// else from its first decoded frames' flags, else (neither says) from
// idet over its first frames. leading: the input's first packets in file
// order (any stream), as the source read them ahead; what the decoder
// reports about them is no damage.
FieldOrder probeFields(const AVStream* st, const std::vector<const AVPacket*>& leading, int threads);

// Marks a frame as woven fields in that order, as an encoder of fields
// reads it (libx264 takes the order from each frame).
void markFields(AVFrame* frame, bool topFirst);

// Woven fields to progressive frames, one a frame (bwdif, mode
// send_frame), in the given field order. A picture of another size or
// format than the one before starts the filter afresh, what it held let
// out first.
class Deinterlacer {
public:
    // take(frame): a deinterlaced frame, its time in pts (the stream's time
    // base), which take unrefs; an error stops the filtering.
    using Take = std::function<Error(AVFrame*)>;

    void open(AVRational timeBase, bool topFirst, int threads);
    // A decoded frame (its reference taken), or null at the end.
    Error push(AVFrame* frame, const Take& take);

private:
    Error start(const AVFrame* frame);
    Error drain(const Take& take);

    AVRational timeBase_{1, 1};
    bool topFirst_ = true;
    int threads_ = 0;
    GraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int from_[3] = {0, 0, -1};  // the graph's input: width, height, format
    FramePtr out_;
};

}  // namespace mxmux
