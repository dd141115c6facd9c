// mxmux's video rate: the rate the frames come at, not a time base or an
// average a pause pulls down.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/mxmux/Rate.h"

namespace {

using mxmux::chooseFrameRate;
using mxmux::FrameRate;
using mxmux::RateEvidence;

// count frames at rate from start, each moved by jitter(n) seconds, with
// the frames in [gapFrom, gapTo) missing; quantised to the time base.
std::vector<double> frames(double rate, int count, double (*jitter)(int), FrameRate timeBase, int gapFrom = 0,
                           int gapTo = 0, double start = 0) {
    std::vector<double> times;
    double tick = timeBase.valid() ? timeBase.value() : 0;
    for (int n = 0; n < count; ++n) {
        if (n >= gapFrom && n < gapTo) continue;
        double t = start + n / rate + (jitter ? jitter(n) : 0);
        times.push_back(tick > 0 ? std::round(t / tick) * tick : t);
    }
    return times;
}

double none(int) { return 0; }
// A phone's: up to 8 ms either way, no pattern a rate could alias with.
double phone(int n) { return 0.008 * std::sin(n * 2.399) * std::cos(n * 0.7); }
// A browser's: up to 10 ms either way.
double browser(int n) { return 0.010 * std::sin(n * 1.618 + 0.3); }

struct Case {
    const char* name;
    RateEvidence evidence;
    FrameRate want;
};

TEST(Rate, TheRateIsTheRateTheFramesComeAt) {
    const FrameRate tb90k{1, 90000}, tb1k{1, 1000}, tb25{1, 25};
    const Case cases[] = {
        {"clean 25 fps, declared", {frames(25, 125, none, tb90k), {25, 1}, {25, 1}, tb90k}, {25, 1}},
        {"NTSC declared and spaced so", {frames(30000.0 / 1001, 150, none, tb90k), {30000, 1001}, {30000, 1001}, tb90k},
         {30000, 1001}},
        // The declared rate wins when the spacing agrees, though 30 would too.
        {"declared 30000/1001, spaced at 30", {frames(30, 150, none, tb90k), {30000, 1001}, {0, 1}, tb90k}, {30000, 1001}},
        {"phone: 1/90000 declared as the rate", {frames(30, 150, phone, tb90k), {90000, 1}, {225000, 7487}, tb90k}, {30, 1}},
        {"phone: a rate libav guessed from jitter", {frames(30, 150, phone, tb90k), {50, 1}, {0, 1}, tb90k}, {30, 1}},
        {"browser WebM: 1/1000", {frames(30, 150, browser, tb1k), {1000, 1}, {30, 1}, tb1k}, {30, 1}},
        {"browser WebM at 60", {frames(60, 300, [](int n) { return 0.4 * browser(n); }, tb1k), {1000, 1}, {0, 1}, tb1k},
         {60, 1}},
        {"NTSC film from its spacing", {frames(24000.0 / 1001, 120, phone, tb90k), {90000, 1}, {0, 1}, tb90k},
         {24000, 1001}},
        // A pause is no slower rate.
        {"a 2 s gap", {frames(30, 150, none, tb90k, 40, 100), {30, 1}, {1800, 90}, tb90k}, {30, 1}},
        {"a gap, nothing declared", {frames(30, 150, phone, tb90k, 40, 100), {0, 1}, {0, 1}, tb90k}, {30, 1}},
        {"dropped frames now and then",
         {frames(25, 125, none, tb90k, 10, 11), {0, 1}, {0, 1}, tb90k}, {25, 1}},
        {"out of order (B-frames)", {{0.08, 0, 0.04, 0.2, 0.12, 0.16, 0.32, 0.24, 0.28}, {0, 1}, {0, 1}, tb90k}, {25, 1}},
        {"a late start", {frames(50, 250, none, tb90k, 0, 0, 10.4), {50, 1}, {50, 1}, tb90k}, {50, 1}},
        {"15 fps in low light", {frames(15, 75, phone, tb90k), {90000, 1}, {0, 1}, tb90k}, {15, 1}},
        {"12.5 fps", {frames(12.5, 60, none, tb90k), {90000, 1}, {0, 1}, tb90k}, {25, 2}},
        {"a declared rate the spacing disagrees with", {frames(25, 125, none, tb90k), {50, 1}, {50, 1}, tb90k}, {25, 1}},
        // Nothing to measure: the declared rate, unless it is the time base.
        {"one frame, declared 24", {{0}, {24, 1}, {0, 1}, tb90k}, {24, 1}},
        {"one frame, declared the time base", {{0}, {90000, 1}, {30, 1}, tb90k}, {30, 1}},
        {"no times, raw stream at 25", {{}, {25, 1}, {25, 1}, tb25}, {25, 1}},
        {"nothing at all", {{}, {1000, 1}, {0, 1}, tb1k}, {25, 1}},
        // Sparse: frames only where the picture changes, each kept on a
        // slot of its own (one-frame flashes at 3.0 and 5.0 s).
        {"screen recording on the declared grid",
         {{0.021, 1.021, 2.621, 3.021, 3.061, 4.421, 5.021, 5.061}, {25, 1}, {25, 1}, tb1k}, {25, 1}},
        {"screen recording declaring its time base",
         {{0, 1, 1 + 1 / 30., 2.5, 4, 4 + 1 / 30., 5.2}, {1000, 1}, {0, 1}, tb1k}, {30, 1}},
        {"screen recording off the declared grid",
         {{0, 1, 1 + 1 / 30., 2.5, 4, 4 + 1 / 30., 5.2}, {25, 1}, {0, 1}, tb1k}, {30, 1}},
        // A shortest spacing of 10 fps: the slowest standard rate above it.
        {"slide show with a quick change, nothing declared", {{0, 2, 2.1, 4.5, 6}, {0, 1}, {0, 1}, tb90k}, {24000, 1001}},
    };
    for (const Case& c : cases) {
        FrameRate got = chooseFrameRate(c.evidence);
        EXPECT_EQ(got.num * c.want.den, c.want.num * got.den)
            << c.name << ": " << got.num << "/" << got.den << ", want " << c.want.num << "/" << c.want.den;
    }
}

}  // namespace
