// Constant-rate timing. AVI gives every stream one rate and the plug-in
// takes no timestamps: a frame's time in the file is its index over the
// rate. These place frames with source timestamps on that grid.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace mxmux {

// A time stamp that jumps further than this from where its stream was
// heading is a discontinuity (recordings joined end to end, a clock
// reset or shifted), not a gap: it is joined, never filled. ffmpeg's
// -dts_delta_threshold is the same 10 s.
constexpr double jumpThreshold = 10;

// Joins discontinuities: each stream's time stamps are shifted so that it
// goes on from where it was. The shift of the last join applies to the
// other streams when they reach the same jump (and to a stream that only
// starts after it), so one jump in the input is one join, and the streams
// stay together (to within a packet: a stream that the shared shift would
// leave less than a packet from where it was heading goes on from there). A stream that jumps to where the other streams already
// are has a gap, not a discontinuity (sound missing while the pictures go
// on): it is left for the caller to fill, bounded by what the other
// streams hold.
class JumpJoiner {
public:
    static constexpr int streams = 2;

    // The time base of a slot's stamps: num/den seconds a tick.
    void setTimeBase(int slot, int num, int den);
    // A shift the stream starts with, in seconds (a start offset joined).
    void shiftStart(int slot, double seconds);
    // A packet of slot stamped ts (its decode time, or its presentation
    // time where it has none) lasting duration ticks: the ticks to add to
    // its time stamps.
    int64_t shift(int slot, int64_t ts, int64_t duration);
    // The shift in force for slot, for a packet without a time stamp.
    int64_t shiftOf(int slot) const { return streams_[slot].offset; }
    int64_t joined() const { return joined_; }
    // Whether a packet of slot stamped ts would start a jump of its own:
    // beyond the threshold from where its stream was heading, not the jump
    // another stream was joined at, nor where the other stream is.
    bool wouldJump(int slot, int64_t ts) const;
    // Where slot's stream was heading, as a stamp of its own (unshifted).
    int64_t heading(int slot) const;

private:
    enum class Reach { steady, joinedJump, gap, newJump };
    // Where a packet of slot stamped ts lands; for the jump another stream
    // was joined at, that join's shift in slot's ticks.
    Reach reach(int slot, int64_t ts, int64_t& joinTicks) const;
    struct Stream {
        int64_t num = 1, den = 1;
        int64_t offset = 0;
        bool started = false;
        int64_t last = 0, next = 0;  // shifted
    };
    double seconds(int slot, int64_t ticks) const;
    // The last join's shift in slot's ticks; false when none fits 64 bits.
    bool joinShift(int slot, int64_t& ticks) const;

    Stream streams_[streams];
    bool shifted_ = false;  // a join happened
    int joinSlot_ = 0;
    int64_t joinOffset_ = 0;
    int64_t joined_ = 0;
};

// Tells a stray stamp from a jump. A packet whose stamp would start a jump
// is held back until the next packet of its stream: when that one goes on
// from where the stream was heading, the held stamp was stray (damage, for
// the caller to count; the stamp is replaced by where its stream was
// heading); else the held packet starts the jump and is joined. A packet
// of the other stream that jumps as well settles it as a jump at once, so
// the stream that reached the jump first is joined first, as it would be
// without holding. Packets come out in the order they went in, but for
// the one held back.
template <typename Item>
class StampSorter {
public:
    struct Settled {
        int slot = 0;
        Item item{};
        int64_t shift = 0;   // ticks to add to its stamps
        bool stray = false;  // its stamp was stray: replaced by stamp (before the shift)
        int64_t stamp = 0;
    };

    explicit StampSorter(JumpJoiner& joiner) : joiner_(joiner) {}

    // A packet of slot (stamped false: it has no time stamp).
    void add(int slot, bool stamped, int64_t ts, int64_t duration, Item item) {
        bool jumps = stamped && joiner_.wouldJump(slot, ts);
        for (int o = 0; o < JumpJoiner::streams; ++o)
            if (o != slot && held_[o].held && jumps) release(o, false);
        // An unstamped packet tells nothing: what it follows is joined.
        if (held_[slot].held) release(slot, stamped && !joiner_.wouldJump(slot, ts));
        if (stamped && joiner_.wouldJump(slot, ts)) {
            held_[slot] = Held{true, ts, duration, std::move(item)};
            return;
        }
        ready_.push_back(Settled{slot, std::move(item), stamped ? joiner_.shift(slot, ts, duration) : joiner_.shiftOf(slot)});
    }
    // The end of the input: a packet still held starts its jump.
    void finish() {
        for (int o = 0; o < JumpJoiner::streams; ++o)
            if (held_[o].held) release(o, false);
    }
    bool take(Settled& out) {
        if (ready_.empty()) return false;
        out = std::move(ready_.front());
        ready_.pop_front();
        return true;
    }

private:
    struct Held {
        bool held = false;
        int64_t ts = 0, duration = 0;
        Item item{};
    };

    void release(int slot, bool stray) {
        Held& h = held_[slot];
        h.held = false;
        Settled s{slot, std::move(h.item)};
        if (stray) {
            s.stray = true;
            s.stamp = joiner_.heading(slot);
        }
        s.shift = joiner_.shift(slot, stray ? s.stamp : h.ts, h.duration);
        ready_.push_back(std::move(s));
    }

    JumpJoiner& joiner_;
    Held held_[JumpJoiner::streams];
    std::deque<Settled> ready_;
};

// Copied frames: each goes to the slot of its time; the slots a gap leaves
// are written as empty frames, and a frame whose slot is taken moves to the
// next free one. The first frame goes to the slot of its time from start,
// where its stream was to start (at the first slot when it comes early),
// and the frames after it keep their spacing from it.
class SlotPlacer {
public:
    SlotPlacer(double rate, double start) : rate_(rate), start_(start) {}

    // The empty frames to write before the frame at time.
    int64_t place(double time);

    int64_t filled() const { return filled_; }
    int64_t moved() const { return moved_; }

private:
    double rate_, start_;
    double origin_ = 0;  // the first frame's time
    int64_t base_ = -1;  // the first frame's slot
    int64_t last_ = -1;
    int64_t filled_ = 0, moved_ = 0;
};

// Sound with holes in its time stamps (a dropout, packets lost to damage):
// a piece that comes later than the one before it ends, by more than
// containers' rounding, has a gap before it, filled with silence so that
// it keeps its time. Transcoded sound fills it to the sample; a copy with
// whole frames of its codec, what they leave over or short made up at the
// next gap, so that the frames stay within half of one of their time.
class AudioGaps {
public:
    // Containers round audio times to a millisecond or so; only a gap
    // longer than a frame of any codec is one.
    static constexpr double jitter = 0.03;

    // A piece at time lasting seconds: the seconds of silence before it.
    double arrive(double time, double seconds);
    // The same for a copy: the silent frames of frameSeconds before it.
    int64_t arriveFrames(double time, double seconds, double frameSeconds);

private:
    bool started_ = false;
    double next_ = 0;   // where the next piece belongs, on the input's clock
    double ahead_ = 0;  // the silent frames' time beyond the gaps they filled
};

// Decoded frames, to be encoded at a constant rate: each frame is shown
// from its slot until the next frame's, so it is written once, repeated
// through a gap, or dropped when the next frame takes its slot. A frame is
// settled when the next one arrives (or at the end). Where the output keeps
// one frame of every few (a rate divided for a profile), a frame's slot is
// the first whose time it reaches within half of its own spacing: frame 0
// and every k-th after it are kept, and the stream lasts as long as its
// input, to the nearest slot.
class RateConverter {
public:
    // inputRate: the rate the frames come at when it is above rate; 0: as
    // many as fit.
    RateConverter(double rate, double origin, double inputRate = 0)
        : rate_(rate), origin_(origin), reach_(inputRate > rate ? 0.5 * rate / inputRate : 0.5) {}

    // A frame at time arrives: how many times the frame before it is to be
    // written (0 for the first frame).
    int64_t arrive(double time);
    // The end of the stream at time end (the last frame's end): how many
    // times the last frame is to be written, at least once unless the rate
    // is divided and the end leaves it no slot.
    int64_t finish(double end);

    // The slots before the first frame, which the caller fills with empty
    // frames (a video that starts after the audio).
    int64_t leading() const { return leading_; }
    int64_t duplicated() const { return duplicated_; }
    int64_t dropped() const { return dropped_; }

private:
    int64_t settle(int64_t until);
    int64_t slotOf(double time) const;

    double rate_, origin_;
    double reach_;  // slots a frame reaches back: half of one, or half of the input's spacing
    bool pending_ = false;
    bool started_ = false;
    int64_t next_ = 0;  // the next slot to fill
    int64_t leading_ = 0;
    int64_t duplicated_ = 0, dropped_ = 0;
};

}  // namespace mxmux
