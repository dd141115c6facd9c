// What a packet says of itself, read in one place and used by every
// pipeline: its two times, whether it starts at a key frame, whether it is
// damaged. Its decode time orders the streams' chunks in the file, its
// presentation time places frames on their slots and is what the joiner
// judges, so that what one part of the converter sees as a jump the others
// see too. Each is the other where a packet carries one stamp only (MKV
// stores no decode times). The reader (Source) is the one that changes
// them: a stray stamp replaced, a joined jump's shift, damage it found.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

namespace mxmux {

inline int64_t decodeStamp(const AVPacket* p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; }
inline int64_t presentationStamp(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }
// Whether it carries a stamp of each kind of its own.
inline bool hasDecodeStamp(const AVPacket* p) { return p->dts != AV_NOPTS_VALUE; }
inline bool hasPresentationStamp(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE; }

// A stamp in seconds; false for none.
inline bool stampSeconds(int64_t stamp, AVRational timeBase, double& seconds) {
    if (stamp == AV_NOPTS_VALUE) return false;
    seconds = double(stamp) * av_q2d(timeBase);
    return true;
}

// A decoded frame's time: the decoder's best guess from its packets' stamps.
inline int64_t frameStamp(const AVFrame* f) { return f->best_effort_timestamp; }

inline bool isKeyFrame(const AVPacket* p) { return p->flags & AV_PKT_FLAG_KEY; }
// Found damaged by the demuxer, or by the reader (markDamaged).
inline bool isDamaged(const AVPacket* p) { return p->flags & AV_PKT_FLAG_CORRUPT; }

// --- the reader's changes ------------------------------------------------------

inline void markDamaged(AVPacket* p) { p->flags |= AV_PKT_FLAG_CORRUPT; }
// Its presentation stamp goes: the decode stamp places it.
inline void dropPresentationStamp(AVPacket* p) { p->pts = AV_NOPTS_VALUE; }
// The stamp presentationStamp() reads becomes stamp.
inline void replacePresentationStamp(AVPacket* p, int64_t stamp) {
    (p->pts != AV_NOPTS_VALUE ? p->pts : p->dts) = stamp;
}
// Its decode stamp becomes its presentation stamp.
inline void decodeAtPresentation(AVPacket* p) { p->dts = p->pts; }
// Both stamps moved by ticks, saturating.
inline void shiftStamps(AVPacket* p, int64_t ticks) {
    if (p->pts != AV_NOPTS_VALUE) p->pts = av_sat_add64(p->pts, ticks);
    if (p->dts != AV_NOPTS_VALUE) p->dts = av_sat_add64(p->dts, ticks);
}

}  // namespace mxmux
