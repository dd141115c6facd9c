// The video's nominal rate: the rate its frames come at, read from their
// own spacing. Containers declare rates that are their time base (1/90000
// in a phone's MP4, 1/1000 in a browser's WebM) or an average a pause pulls
// down; neither is the rate the frames were shot at.
#pragma once

#include <cstdint>
#include <vector>

namespace mxmux {

struct FrameRate {
    int64_t num = 0, den = 1;
    bool valid() const { return num > 0 && den > 0; }
    double value() const { return double(num) / double(den); }
};

struct RateEvidence {
    std::vector<double> times;  // presentation times of the first frames, in seconds, any order
    FrameRate declared;         // the container's (libav's r_frame_rate)
    FrameRate average;          // frames over duration (avg_frame_rate)
    FrameRate timeBase;         // the stream's time base, never a rate
};

// How many seconds of frames the spacing is measured over, at most.
constexpr double rateWindowSeconds = 5;

// The spacing of the frames (the frames per second they come at), or 0
// when fewer than three frames tell.
double frameSpacingRate(std::vector<double> times);

// The rate: the declared one when it agrees with the spacing within 1%,
// else the spacing snapped to a standard rate within 1%, else the spacing
// itself; with no spacing to go by, the declared rate
// unless it is the time base, the average, or 25. A sparse input (frames at
// irregular multiples of a period, gaps of several periods between them)
// gets a rate at which each frame has a slot of its own: the declared one
// when its frames fall on that rate's grid, else the standard rate of its
// shortest spacing (within 1%), or the slowest standard rate above it.
FrameRate chooseFrameRate(const RateEvidence& evidence);

}  // namespace mxmux
