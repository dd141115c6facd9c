// A packet's two times, read in one place: its decode time orders the
// streams' chunks in the file, its presentation time places frames on
// their slots and is what the joiner judges, so that what one part of the
// converter sees as a jump the others see too. Each is the other where a
// packet carries one stamp only (MKV stores no decode times).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

namespace mxmux {

inline int64_t decodeStamp(const AVPacket* p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; }
inline int64_t presentationStamp(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// A stamp in seconds; false for none.
inline bool stampSeconds(int64_t stamp, AVRational timeBase, double& seconds) {
    if (stamp == AV_NOPTS_VALUE) return false;
    seconds = double(stamp) * av_q2d(timeBase);
    return true;
}

}  // namespace mxmux
