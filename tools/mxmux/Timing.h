// Constant-rate timing. AVI gives every stream one rate and the plug-in
// takes no timestamps: a frame's time in the file is its index over the
// rate. These place frames with source timestamps on that grid.
#pragma once

#include <cstdint>

namespace mxmux {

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
