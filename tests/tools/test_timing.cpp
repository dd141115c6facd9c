// mxmux's constant-rate timing: copied frames on the slots of their times,
// decoded frames repeated or dropped to the rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/mxmux/Timing.h"

namespace {

using mxmux::AudioGaps;
using mxmux::JumpJoiner;
using mxmux::RateConverter;
using mxmux::SlotPlacer;
using mxmux::StampSorter;

struct PlacerCase {
    const char* name;
    std::vector<double> times;  // in frames at 30 fps, from 1.0 on
    std::vector<int64_t> fills;
    int64_t moved;
    double start = -1;  // where the stream was to start, in frames; -1: at its first frame
};

TEST(Timing, CopiedFramesGoToTheSlotsOfTheirTimes) {
    const PlacerCase cases[] = {
        {"constant rate", {1, 2, 3, 4}, {0, 0, 0, 0}, 0},
        {"a gap becomes empty frames", {1, 2, 3, 10, 11}, {0, 0, 0, 6, 0}, 0},
        {"jitter under half a frame", {1.12, 1.9, 3.1, 3.88, 5.05}, {0, 0, 0, 0, 0}, 0},
        {"a taken slot moves the frame on", {1, 2, 2.2, 4, 5}, {0, 0, 0, 0, 0}, 1},
        {"moved frames catch up, then a gap", {1, 1.1, 1.2, 1.3, 8}, {0, 0, 0, 0, 3}, 3},
        // The first key frame read past where the video was to start.
        {"a late first frame after empty ones", {7.1, 8, 9}, {6, 0, 0}, 0, 1},
        {"an early first frame at the first slot", {1, 2, 3}, {0, 0, 0}, 0, 3},
    };
    for (const PlacerCase& c : cases) {
        SlotPlacer placer(30, (c.start < 0 ? c.times[0] : c.start) / 30);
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
    double inputRate = 0;  // the rate divided, or 0; the last frame lasts one frame of it (else of 30)
};

// n frames at rate, stamped in 1/90000.
std::vector<double> ticks(double rate, int n) {
    std::vector<double> t;
    for (int k = 0; k < n; ++k) t.push_back(std::round(k / rate * 90000) / 90000);
    return t;
}

TEST(Timing, DecodedFramesAreRepeatedOrDroppedToTheRate) {
    const ConverterCase cases[] = {
        {"constant rate", {0, 1 / 30., 2 / 30., 3 / 30.}, {1, 1, 1, 1}, 0, 0, 0},
        {"a gap repeats the frame before it", {0, 1 / 30., 2 / 30., 10 / 30., 11 / 30.}, {1, 1, 8, 1, 1}, 7, 0, 0},
        {"twice the rate drops every other", {0, 1 / 60., 2 / 60., 3 / 60., 4 / 60.}, {1, 0, 1, 0, 1}, 0, 2, 0},
        {"a late start leaves leading slots", {0.5, 0.5 + 1 / 30.}, {1, 1}, 0, 0, 15},
        // A rate divided keeps frame 0 and every k-th after it, and lasts
        // as long as the input, to the nearest slot.
        {"60 to 30 keeps 0, 2, 4 ...", ticks(60, 9), {1, 0, 1, 0, 1, 0, 1, 0, 1}, 0, 4, 0, 60},
        {"60 to 30, an even count", ticks(60, 10), {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, 0, 5, 0, 60},
        {"120 to 30 keeps 0, 4 ...", ticks(120, 8), {1, 0, 0, 0, 1, 0, 0, 0}, 0, 6, 0, 120},
    };
    for (const ConverterCase& c : cases) {
        RateConverter converter(30, 0, c.inputRate);
        std::vector<int64_t> counts;
        for (size_t i = 0; i < c.times.size(); ++i) {
            int64_t n = converter.arrive(c.times[i]);
            if (i > 0) counts.push_back(n);
        }
        counts.push_back(converter.finish(c.times.back() + 1 / (c.inputRate > 0 ? c.inputRate : 30.)));
        EXPECT_EQ(counts, c.counts) << c.name;
        EXPECT_EQ(converter.duplicated(), c.duplicated) << c.name;
        EXPECT_EQ(converter.dropped(), c.dropped) << c.name;
        EXPECT_EQ(converter.leading(), c.leading) << c.name;
    }
}


// Packets of slot 0 (video, 1/90000) and slot 1 (audio, 1/48000): each
// stamp, and where the joiner puts it.
struct JumpStep {
    int slot;
    int64_t ts, duration, want;
};
struct JumpCase {
    const char* name;
    std::vector<JumpStep> steps;
    int64_t joined;
};

constexpr int64_t V = 3600, A = 1024;  // a video frame at 25 fps, an audio frame
constexpr int64_t far = int64_t(50000) * 90000, farAudio = int64_t(50000) * 48000;

TEST(Timing, JumpsAreJoinedOnceForAllStreamsAndGapsAreNot) {
    const JumpCase cases[] = {
        {"steady streams, and a jump under the threshold, stay as they are",
         {{0, 0, V, 0}, {1, 0, A, 0}, {0, V, V, V}, {1, A, A, A}, {0, 9 * 90000, V, 9 * 90000}, {1, 9 * 48000, A, 9 * 48000}},
         0},
        {"a jump of both streams is one join, and each goes on from where it was",
         {{0, 0, V, 0}, {1, 0, A, 0}, {0, V, V, V}, {1, A, A, A},
          {0, far + 2 * V, V, 2 * V}, {1, farAudio + 2 * A, A, 2 * A}, {0, far + 3 * V, V, 3 * V}},
         1},
        {"a jump back is joined too",
         {{0, far, V, far}, {0, far + V, V, far + V}, {0, 0, V, far + 2 * V}, {0, V, V, far + 3 * V}},
         1},
        {"a stamp near the end of 64 bits",
         {{0, 0, V, 0}, {0, int64_t(1) << 62, V, V}, {0, (int64_t(1) << 62) + V, V, 2 * V}},
         1},
        {"a stream that starts after a join starts on the joined clock",
         {{0, 0, V, 0}, {0, far, V, V}, {1, farAudio + A, A, 1920 + A}},  // 1920: V in audio ticks
         1},
    };
    for (const JumpCase& c : cases) {
        JumpJoiner joiner;
        joiner.setTimeBase(0, 1, 90000);
        joiner.setTimeBase(1, 1, 48000);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const JumpStep& s = c.steps[i];
            EXPECT_EQ(s.ts + joiner.shift(s.slot, s.ts, s.duration), s.want) << c.name << ", packet " << i;
        }
        EXPECT_EQ(joiner.joined(), c.joined) << c.name;
    }
}

TEST(Timing, SoundMissingWhileThePicturesGoOnIsAGap) {
    // 20 s of video; the audio stops after its first frame and comes back
    // at 20 s, where the video is: a gap to fill, not a jump to join.
    JumpJoiner joiner;
    joiner.setTimeBase(0, 1, 90000);
    joiner.setTimeBase(1, 1, 48000);
    EXPECT_EQ(joiner.shift(1, 0, A), 0);
    for (int64_t t = 0; t <= 20 * 90000; t += V) EXPECT_EQ(joiner.shift(0, t, V), 0);
    EXPECT_EQ(joiner.shift(1, 20 * 48000, A), 0);
    EXPECT_EQ(joiner.joined(), 0);
    // A start offset joined counts, and shifts that stream's stamps.
    joiner.shiftStart(1, -2);
    EXPECT_EQ(joiner.joined(), 1);
}

// Copied sound, frames of 24 ms: (time, its stamped duration) each, the
// silent frames before each.
struct GapCase {
    const char* name;
    std::vector<std::pair<double, double>> in;
    std::vector<int64_t> frames;
};

TEST(Timing, AGapInCopiedSoundIsFilledWithWholeFramesThatKeepItsTime) {
    const GapCase cases[] = {
        // Millisecond stamps, durations rounded down (26.122 ms as 26).
        {"rounded stamps and durations", {{0, 0.026}, {0.026, 0.026}, {0.052, 0.026}, {0.078, 0.026}}, {0, 0, 0, 0}},
        {"a 2.016 s hole", {{0, 0.024}, {0.024, 0.024}, {2.064, 0.024}}, {0, 0, 84}},
        {"under the rounding, no gap", {{0, 0.024}, {0.052, 0.024}}, {0, 0}},
        // 1.4 frames twice: what the first gap's rounding left short, the second makes up.
        {"rounding made up at the next gap", {{0, 0.024}, {0.0576, 0.024}, {0.1152, 0.024}}, {0, 1, 2}},
        {"an overlap is no gap", {{0, 0.024}, {0.01, 0.024}, {0.034, 0.024}}, {0, 0, 0}},
    };
    for (const GapCase& c : cases) {
        AudioGaps gaps;
        std::vector<int64_t> frames;
        for (auto [time, seconds] : c.in) frames.push_back(gaps.arriveFrames(time, seconds, 0.024));
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

// Packets through the stamp sorter: (slot, stamp) in, each one's stamp on
// the joined clock out, in the order they come out.
struct StrayStep {
    int slot;
    int64_t ts;
};
struct StrayCase {
    const char* name;
    std::vector<StrayStep> in;
    std::vector<StrayStep> out;  // slot and joined stamp
    int64_t strays, joined;
};

TEST(Timing, AStampFarFromItsNeighboursIsStrayAndAJumpThatGoesOnIsJoined) {
    const StrayCase cases[] = {
        {"one stray stamp ahead is placed where its stream was heading",
         {{0, 0}, {0, V}, {0, far + 2 * V}, {0, 3 * V}, {0, 4 * V}},
         {{0, 0}, {0, V}, {0, 2 * V}, {0, 3 * V}, {0, 4 * V}}, 1, 0},
        {"one stray stamp behind, while the audio goes on",
         {{0, 0}, {1, 0}, {0, V}, {0, 2 * V - far}, {1, A}, {0, 3 * V}},
         {{0, 0}, {1, 0}, {0, V}, {1, A}, {0, 2 * V}, {0, 3 * V}}, 1, 0},
        {"a jump that goes on is joined once it does",
         {{0, 0}, {0, V}, {0, far + 2 * V}, {0, far + 3 * V}},
         {{0, 0}, {0, V}, {0, 2 * V}, {0, 3 * V}}, 0, 1},
        // The video reaches the jump first and is joined first: the audio
        // takes its shift, one join for both.
        {"the other stream jumping too settles it at once",
         {{0, 0}, {1, 0}, {0, V}, {1, A}, {0, far + 2 * V}, {1, farAudio + 2 * A}, {0, far + 3 * V}},
         {{0, 0}, {1, 0}, {0, V}, {1, A}, {0, 2 * V}, {1, 2 * A}, {0, 3 * V}}, 0, 1},
        {"a jump at the very end is joined", {{0, 0}, {0, V}, {0, far + 2 * V}}, {{0, 0}, {0, V}, {0, 2 * V}}, 0, 1},
    };
    for (const StrayCase& c : cases) {
        JumpJoiner joiner;
        joiner.setTimeBase(0, 1, 90000);
        joiner.setTimeBase(1, 1, 48000);
        StampSorter<int64_t> sorter(joiner);
        for (const StrayStep& s : c.in) sorter.add(s.slot, true, s.ts, s.slot == 0 ? V : A, s.ts);
        sorter.finish();
        std::vector<StrayStep> out;
        int64_t strays = 0;
        StampSorter<int64_t>::Settled settled;
        while (sorter.take(settled)) {
            out.push_back({settled.slot, (settled.stray ? settled.stamp : settled.item) + settled.shift});
            strays += settled.stray;
        }
        ASSERT_EQ(out.size(), c.out.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].slot, c.out[i].slot) << c.name << ", packet " << i;
            EXPECT_EQ(out[i].ts, c.out[i].ts) << c.name << ", packet " << i;
        }
        EXPECT_EQ(strays, c.strays) << c.name;
        EXPECT_EQ(joiner.joined(), c.joined) << c.name;
    }
}

}  // namespace
