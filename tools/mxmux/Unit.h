// What the pipelines emit, the scheduler orders and the sink writes.
#pragma once

#include <functional>
#include <utility>

#include "Av.h"

namespace mxmux {

// A packet for the plug-in and its time on the job's clock (seconds), which
// orders the two streams' chunks in the file.
struct Unit {
    Unit() = default;
    Unit(PacketPtr owned, double at) : packet(std::move(owned)), time(at) {}
    PacketPtr packet;  // null: an empty video frame
    double time = 0;
};
using EmitUnit = std::function<bool(Unit&&)>;

}  // namespace mxmux
