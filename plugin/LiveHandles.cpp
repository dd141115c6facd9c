#include "plugin/LiveHandles.h"

#include <new>

namespace plugin {
namespace {

size_t slotOf(const void* handle, size_t capacity) {
    // Heap addresses share their low bits; mix them in from above.
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(handle)) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 32) & (capacity - 1);
}

// The handles this thread found live last: one a registry, since a
// multi-stream call looks up its muxer and then the muxer's writer.
struct Found {
    const LiveHandles* registry = nullptr;
    const void* handle = nullptr;
    uint64_t removals = 0;
};
thread_local Found found[2];

}  // namespace

std::atomic<uint64_t> LiveHandles::removals_{0};

size_t LiveHandles::find(const void* handle) const noexcept {
    size_t i = slotOf(handle, capacity_);
    while (slots_[i] && slots_[i] != handle) i = (i + 1) & (capacity_ - 1);
    return i;
}

bool LiveHandles::grow() noexcept {
    size_t capacity = capacity_ * 2;
    auto* slots = new (std::nothrow) const void*[capacity]();
    if (!slots) return false;
    for (size_t i = 0; i < capacity_; ++i) {
        if (!slots_[i]) continue;
        size_t j = slotOf(slots_[i], capacity);
        while (slots[j]) j = (j + 1) & (capacity - 1);
        slots[j] = slots_[i];
    }
    if (slots_ != inPlace_) delete[] slots_;
    slots_ = slots;
    capacity_ = capacity;
    return true;
}

bool LiveHandles::add(const void* handle) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most half full, so probes stay short.
    if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
    size_t i = find(handle);
    if (!slots_[i]) {
        slots_[i] = handle;
        ++count_;
    }
    return true;
}

bool LiveHandles::remove(const void* handle) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle || count_ == 0) return false;
    size_t i = find(handle);
    if (!slots_[i]) return false;
    slots_[i] = nullptr;
    --count_;
    removals_.fetch_add(1, std::memory_order_release);
    // Move back the entries of the run after the hole that probed past it.
    for (size_t j = (i + 1) & (capacity_ - 1); slots_[j]; j = (j + 1) & (capacity_ - 1)) {
        size_t home = slotOf(slots_[j], capacity_);
        bool reachable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (reachable) {
            slots_[i] = slots_[j];
            slots_[j] = nullptr;
            i = j;
        }
    }
    return true;
}

bool LiveHandles::contains(const void* handle) const noexcept {
    if (!handle) return false;
    const uint64_t removals = removals_.load(std::memory_order_acquire);
    for (const Found& f : found)
        if (f.registry == this && f.handle == handle && f.removals == removals) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0 || slots_[find(handle)] != handle) return false;
    // Read under the mutex: a removal after this one makes the entry stale.
    Found& slot = found[0].registry == this       ? found[0]
                  : found[1].registry == this     ? found[1]
                  : found[0].registry == nullptr ? found[0]
                                                 : found[1];
    slot = {this, handle, removals_.load(std::memory_order_relaxed)};
    return true;
}

LiveHandles& liveWriters() noexcept {
    static LiveHandles handles;
    return handles;
}

LiveHandles& liveMuxers() noexcept {
    static LiveHandles handles;
    return handles;
}

}  // namespace plugin
