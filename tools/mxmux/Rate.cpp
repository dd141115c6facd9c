#include "Rate.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

namespace mxmux {
namespace {

// What cameras, phones, browsers and broadcasts record at, and their doubles.
constexpr FrameRate standardRates[] = {
    {24000, 1001}, {24, 1},  {25, 1},  {30000, 1001}, {30, 1},  {48000, 1001},  {48, 1},
    {50, 1},       {60000, 1001}, {60, 1}, {96, 1},  {100, 1}, {120000, 1001}, {120, 1},
};

bool within(double a, double b, double fraction) { return std::fabs(a - b) <= fraction * b; }

FrameRate reduced(FrameRate r) {
    int64_t g = std::gcd(r.num, r.den);
    return g > 1 ? FrameRate{r.num / g, r.den / g} : r;
}

bool isTimeBase(FrameRate rate, FrameRate timeBase) {
    if (!timeBase.valid()) return false;
    FrameRate a = reduced(rate), b = reduced({timeBase.den, timeBase.num});
    return a.num == b.num && a.den == b.den;
}

bool isStandard(FrameRate rate) {
    for (FrameRate s : standardRates)
        if (rate.num * s.den == s.num * rate.den) return true;
    return false;
}

// The standard rate within 1% of rate (the nearest), or none.
const FrameRate* nearestStandard(double rate) {
    const FrameRate* nearest = nullptr;
    for (const FrameRate& s : standardRates)
        if (within(rate, s.value(), 0.01) &&
            (!nearest || std::fabs(rate - s.value()) < std::fabs(rate - nearest->value())))
            nearest = &s;
    return nearest;
}

// A sparse input (frames only where the picture changes: a screen
// recording, a slide show, a timelapse): its typical spacing several times
// its shortest, which is still a frame's (no shorter than the fastest
// standard rate's; jitter never shortens a step to a quarter of the
// typical one). shortest: that spacing, in seconds.
bool sparseFrames(std::vector<double> times, double& shortest) {
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.size() < 3) return false;
    std::vector<double> steps;
    for (size_t i = 1; i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
    shortest = *std::min_element(steps.begin(), steps.end());
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    double median = steps[steps.size() / 2];
    const FrameRate& fastest = standardRates[std::size(standardRates) - 1];
    return shortest * fastest.value() >= 0.99 && median >= 4 * shortest;
}

// Whether every frame falls on rate's grid from the first one, within a
// quarter of a frame, each on a slot of its own.
bool onGrid(std::vector<double> times, FrameRate rate) {
    std::sort(times.begin(), times.end());
    int64_t last = -1;
    for (double t : times) {
        double x = (t - times.front()) * rate.value();
        int64_t slot = std::llround(x);
        if (std::fabs(x - double(slot)) > 0.25 || slot <= last) return false;
        last = slot;
    }
    return true;
}

}  // namespace

double frameSpacingRate(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.size() < 3) return 0;
    std::vector<double> steps;
    for (size_t i = 1; i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    double median = steps[steps.size() / 2];
    // Jitter moves single frames, not the line they lie on: the slope of
    // time over frame number, fitted to each run of frames without a gap (a
    // step of nearly two frames: a dropped frame, a pause) and pooled, tells
    // 30 from 30000/1001 through a few milliseconds of jitter.
    double sxy = 0, sxx = 0;
    size_t begin = 0;
    for (size_t i = 1; i <= times.size(); ++i) {
        if (i < times.size() && times[i] - times[i - 1] < 1.75 * median) continue;
        size_t n = i - begin;
        double meanK = double(n - 1) / 2, meanT = 0;
        for (size_t k = 0; k < n; ++k) meanT += times[begin + k];
        meanT /= double(n);
        for (size_t k = 0; k < n; ++k) {
            sxy += (double(k) - meanK) * (times[begin + k] - meanT);
            sxx += (double(k) - meanK) * (double(k) - meanK);
        }
        begin = i;
    }
    double period = sxx > 0 ? sxy / sxx : median;
    return period > 0 ? 1 / period : 0;
}

FrameRate chooseFrameRate(const RateEvidence& e) {
    double shortest = 0;
    if (sparseFrames(e.times, shortest)) {
        // Every frame keeps a slot of its own, the gaps between them
        // filled; a declared rate above the standard ones is a tick's.
        const FrameRate& fastest = standardRates[std::size(standardRates) - 1];
        if (e.declared.valid() && !isTimeBase(e.declared, e.timeBase) && e.declared.value() <= 1.01 * fastest.value() &&
            onGrid(e.times, e.declared))
            return e.declared;
        if (const FrameRate* near = nearestStandard(1 / shortest)) return *near;
        for (const FrameRate& s : standardRates)
            if (s.value() >= 1 / shortest) return s;
    }
    double spacing = frameSpacingRate(e.times);
    if (spacing > 0) {
        if (e.declared.valid() && within(e.declared.value(), spacing, 0.01))
            return e.declared;
        if (const FrameRate* nearest = nearestStandard(spacing)) return *nearest;
        // Another rate (a phone's 15 in low light, a webcam's 12.5): a whole
        // number when it is one, else the spacing to a thousandth.
        if (within(spacing, std::round(spacing), 0.001) && std::round(spacing) >= 1)
            return {int64_t(std::round(spacing)), 1};
        return reduced({std::llround(spacing * 1000), 1000});
    }
    if (e.declared.valid() && (isStandard(e.declared) || !isTimeBase(e.declared, e.timeBase)))
        return e.declared;
    if (e.average.valid()) return e.average;
    return {25, 1};
}

}  // namespace mxmux
