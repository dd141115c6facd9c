/*
 * Turns time stamps into tick shifts, slot numbers and counts of empty, silent or repeated frames;
 * no media data passes through. JumpJoiner keeps its state in each stream's own ticks and converts
 * to seconds to compare, while the other classes take seconds. Each class remembers where its
 * stream should go on, measures the next arrival against that and then moves it, so arrivals must
 * be passed once each and in order. RateConverter answers for the frame before the one arriving,
 * so the last frame's count comes from finish.
 */
#include "Timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mxmux {
namespace {

constexpr int64_t maxTicks = std::numeric_limits<int64_t>::max();
constexpr int64_t minTicks = std::numeric_limits<int64_t>::min();

// Stamps near the ends of 64 bits (a clock shifted by 2^62 ms) saturate
// instead of wrapping.
int64_t addTicks(int64_t a, int64_t b) {
    int64_t r;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed.
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? maxTicks : minTicks) : r;
}
int64_t subTicks(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? maxTicks : minTicks) : r;
}

}  // namespace

void JumpJoiner::setTimeBase(int slot, int num, int den) {
    streams_[slot].num = num > 0 ? num : 1;
    streams_[slot].den = den > 0 ? den : 1;
}

double JumpJoiner::seconds(int slot, int64_t ticks) const {
    return double(ticks) * double(streams_[slot].num) / double(streams_[slot].den);
}

void JumpJoiner::shiftStart(int slot, double s) {
    streams_[slot].offset = std::llround(s * double(streams_[slot].den) / double(streams_[slot].num));
    joined_ += 1;
}

bool JumpJoiner::joinShift(int slot, int64_t& ticks) const {
    const Stream& from = streams_[joinSlot_];
    const Stream& to = streams_[slot];
    __extension__ using Wide = __int128;
    // 128 bits hold the product of a 64-bit shift and two int-sized factors. A shift of 1000 ticks
    // of 1/1000 s becomes 48000 ticks of 1/48000 s.
    Wide n = Wide(joinOffset_) * from.num * to.den, d = Wide(from.den) * to.num;
    Wide r = (n >= 0 ? n + d / 2 : n - d / 2) / d;
    if (r > maxTicks || r < minTicks) return false;
    ticks = int64_t(r);
    return true;
}

// The order of the tests decides: the stream's own course wins, then the last join's shift, then
// nearness to another stream's latest packet. Nothing is changed here, so wouldJump can ask
// without committing.
JumpJoiner::Reach JumpJoiner::reach(int slot, int64_t ts, int64_t& joinTicks) const {
    const Stream& s = streams_[slot];
    if (!s.started) return Reach::steady;
    int64_t at = addTicks(ts, s.offset);
    if (std::fabs(seconds(slot, subTicks(at, s.next))) <= jumpThreshold) return Reach::steady;
    if (shifted_ && joinShift(slot, joinTicks) &&
        std::fabs(seconds(slot, subTicks(addTicks(ts, joinTicks), s.next))) <= jumpThreshold)
        return Reach::joinedJump;
    for (int o = 0; o < streams; ++o)
        if (o != slot && streams_[o].started &&
            std::fabs(seconds(slot, at) - seconds(o, streams_[o].last)) <= jumpThreshold)
            return Reach::gap;
    return Reach::newJump;
}

bool JumpJoiner::wouldJump(int slot, int64_t ts) const {
    int64_t joinTicks = 0;
    return reach(slot, ts, joinTicks) == Reach::newJump;
}

int64_t JumpJoiner::heading(int slot) const { return subTicks(streams_[slot].next, streams_[slot].offset); }

int64_t JumpJoiner::shift(int slot, int64_t ts, int64_t duration) {
    Stream& s = streams_[slot];
    int64_t joinTicks = 0;
    if (!s.started && shifted_ && joinShift(slot, joinTicks)) s.offset = joinTicks;
    Reach r = reach(slot, ts, joinTicks);
    if (r == Reach::joinedJump) {
        // The jump another stream was joined at. Where that leaves a gap
        // or an overlap shorter than one of this stream's packets (the
        // recordings' streams ending and starting a little apart), it goes
        // on where it was heading: sync moves by less than a packet, and no
        // slot is left empty for it.
        s.offset = joinTicks;
        // With next at 1000, a packet landing at 1010 and lasting 24 is put at exactly 1000.
        int64_t off = subTicks(addTicks(ts, joinTicks), s.next);
        if (duration > 0 && (off < 0 ? -off : off) < duration) s.offset = subTicks(s.next, ts);
    } else if (r == Reach::newJump) {
        // The packet lands exactly on next; the shift is kept in this slot's ticks, which
        // joinShift converts for the others.
        s.offset = subTicks(s.next, ts);
        shifted_ = true;
        joinSlot_ = slot;
        joinOffset_ = s.offset;
        joined_ += 1;
    }
    int64_t at = addTicks(ts, s.offset);
    s.started = true;
    s.last = at;
    s.next = addTicks(at, duration > 0 ? duration : 0);
    return s.offset;
}

int64_t SlotPlacer::place(double time) {
    if (base_ < 0) {
        base_ = std::max<int64_t>(0, std::llround((time - start_) * rate_));
        origin_ = time;
    }
    // At rate 25 and start 0, a first frame at 0.08 s gets slot 2 and one at 0.16 s slot 4,
    // leaving one slot to fill.
    int64_t slot = base_ + std::llround((time - origin_) * rate_);
    if (slot <= last_) {
        if (last_ >= 0) moved_ += 1;
        slot = last_ + 1;
    }
    int64_t fill = slot - last_ - 1;
    filled_ += fill;
    last_ = slot;
    return fill;
}

double AudioGaps::arrive(double time, double seconds) {
    double gap = started_ && time - next_ > jitter ? time - next_ : 0;
    // Lateness within jitter still moves next_, so small delays do not add up to a false gap; an
    // early piece never pulls it back.
    if (!started_ || time > next_) next_ = time;
    started_ = true;
    next_ += seconds;
    return gap;
}

int64_t AudioGaps::arriveFrames(double time, double seconds, double frameSeconds) {
    double gap = arrive(time, seconds);
    if (gap <= 0 || frameSeconds <= 0) return 0;
    // A 0.1 s gap with 0.024 s frames gets 4 of them, and ahead_ becomes -0.004, which lengthens
    // the next gap's fill.
    int64_t frames = std::max<int64_t>(0, std::llround((gap - ahead_) / frameSeconds));
    ahead_ += double(frames) * frameSeconds - gap;
    return frames;
}

int64_t RateConverter::slotOf(double time) const {
    double x = (time - origin_) * rate_;
    // From 50 to 25 a second, reach_ is 0.25: frames at x = 0, 0.5, 1 and 1.5 get slots 0, 1, 1
    // and 2, so the second is dropped for the third.
    return reach_ < 0.5 ? int64_t(std::ceil(x - reach_)) : std::llround(x);
}

int64_t RateConverter::settle(int64_t until) {
    // The held frame covers its slot (or the next free one) up to until.
    int64_t count = until - next_;
    if (count <= 0) {
        dropped_ += 1;
        return 0;
    }
    duplicated_ += count - 1;
    next_ = until;
    return count;
}

int64_t RateConverter::arrive(double time) {
    int64_t slot = slotOf(time);
    int64_t count = 0;
    if (pending_) {
        count = settle(slot);
    } else if (!started_ && slot > 0) {
        leading_ = slot;
        next_ = slot;
    }
    started_ = true;
    pending_ = true;
    return count;
}

int64_t RateConverter::finish(double end) {
    if (!pending_) return 0;
    pending_ = false;
    int64_t until = slotOf(end);
    // At an undivided rate the last frame gets a slot even when the end rounds onto next_; at a
    // divided one settle may drop it.
    if (until <= next_ && reach_ >= 0.5) until = next_ + 1;
    return settle(until);
}

}  // namespace mxmux
