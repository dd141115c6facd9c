#include "Timing.h"

#include <cmath>

namespace mxmux {

int64_t SlotPlacer::place(double time) {
    int64_t slot = std::llround((time - origin_) * rate_);
    if (slot <= last_) {
        if (last_ >= 0) moved_ += 1;
        slot = last_ + 1;
    }
    int64_t fill = slot - last_ - 1;
    filled_ += fill;
    last_ = slot;
    return fill;
}

int64_t RateConverter::slotOf(double time) const { return std::llround((time - origin_) * rate_); }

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
    if (until <= next_) until = next_ + 1;
    return settle(until);
}

}  // namespace mxmux
