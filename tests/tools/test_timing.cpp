// mxmux's constant-rate timing: copied frames on the slots of their times,
// decoded frames repeated or dropped to the rate.
#include <gtest/gtest.h>

#include <vector>

#include "tools/mxmux/Timing.h"

namespace {

using mxmux::RateConverter;
using mxmux::SlotPlacer;

struct PlacerCase {
    const char* name;
    std::vector<double> times;  // in frames at 30 fps, from 1.0 on
    std::vector<int64_t> fills;
    int64_t moved;
};

TEST(Timing, CopiedFramesGoToTheSlotsOfTheirTimes) {
    const PlacerCase cases[] = {
        {"constant rate", {1, 2, 3, 4}, {0, 0, 0, 0}, 0},
        {"a gap becomes empty frames", {1, 2, 3, 10, 11}, {0, 0, 0, 6, 0}, 0},
        {"jitter under half a frame", {1.12, 1.9, 3.1, 3.88, 5.05}, {0, 0, 0, 0, 0}, 0},
        {"a taken slot moves the frame on", {1, 2, 2.2, 4, 5}, {0, 0, 0, 0, 0}, 1},
        {"moved frames catch up, then a gap", {1, 1.1, 1.2, 1.3, 8}, {0, 0, 0, 0, 3}, 3},
    };
    for (const PlacerCase& c : cases) {
        SlotPlacer placer(30, c.times[0] / 30);
        std::vector<int64_t> fills;
        for (double t : c.times) fills.push_back(placer.place(t / 30));
        EXPECT_EQ(fills, c.fills) << c.name;
        EXPECT_EQ(placer.moved(), c.moved) << c.name;
        int64_t filled = 0;
        for (int64_t f : c.fills) filled += f;
        EXPECT_EQ(placer.filled(), filled) << c.name;
    }
}

struct ConverterCase {
    const char* name;
    std::vector<double> times;  // seconds; the rate is 30 fps from 0
    std::vector<int64_t> counts;  // per frame, the last one settled at the end
    int64_t duplicated, dropped, leading;
};

TEST(Timing, DecodedFramesAreRepeatedOrDroppedToTheRate) {
    const ConverterCase cases[] = {
        {"constant rate", {0, 1 / 30., 2 / 30., 3 / 30.}, {1, 1, 1, 1}, 0, 0, 0},
        {"a gap repeats the frame before it", {0, 1 / 30., 2 / 30., 10 / 30., 11 / 30.}, {1, 1, 8, 1, 1}, 7, 0, 0},
        {"twice the rate drops every other", {0, 1 / 60., 2 / 60., 3 / 60., 4 / 60.}, {1, 0, 1, 0, 1}, 0, 2, 0},
        {"a late start leaves leading slots", {0.5, 0.5 + 1 / 30.}, {1, 1}, 0, 0, 15},
    };
    for (const ConverterCase& c : cases) {
        RateConverter converter(30, 0);
        std::vector<int64_t> counts;
        for (size_t i = 0; i < c.times.size(); ++i) {
            int64_t n = converter.arrive(c.times[i]);
            if (i > 0) counts.push_back(n);
        }
        counts.push_back(converter.finish(c.times.back() + 1 / 30.));
        EXPECT_EQ(counts, c.counts) << c.name;
        EXPECT_EQ(converter.duplicated(), c.duplicated) << c.name;
        EXPECT_EQ(converter.dropped(), c.dropped) << c.name;
        EXPECT_EQ(converter.leading(), c.leading) << c.name;
    }
}

}  // namespace
