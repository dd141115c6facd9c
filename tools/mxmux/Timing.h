// Constant-rate timing. AVI gives every stream one rate and the plug-in
// takes no timestamps: a frame's time in the file is its index over the
// rate. These place frames with source timestamps on that grid.
#pragma once

#include <cstdint>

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

private:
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

// Copied frames: each goes to the slot of its time; the slots a gap leaves
// are written as empty frames, and a frame whose slot is taken moves to the
// next free one.
class SlotPlacer {
public:
    SlotPlacer(double rate, double origin) : rate_(rate), origin_(origin) {}

    // The empty frames to write before the frame at time.
    int64_t place(double time);

    int64_t filled() const { return filled_; }
    int64_t moved() const { return moved_; }

private:
    double rate_, origin_;
    int64_t last_ = -1;
    int64_t filled_ = 0, moved_ = 0;
};

// Decoded frames, to be encoded at a constant rate: each frame is shown
// from its slot until the next frame's, so it is written once, repeated
// through a gap, or dropped when the next frame takes its slot. A frame is
// settled when the next one arrives (or at the end).
class RateConverter {
public:
    RateConverter(double rate, double origin) : rate_(rate), origin_(origin) {}

    // A frame at time arrives: how many times the frame before it is to be
    // written (0 for the first frame).
    int64_t arrive(double time);
    // The end of the stream at time end (the last frame's end): how many
    // times the last frame is to be written, at least once.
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
    bool pending_ = false;
    bool started_ = false;
    int64_t next_ = 0;  // the next slot to fill
    int64_t leading_ = 0;
    int64_t duplicated_ = 0, dropped_ = 0;
};

}  // namespace mxmux
