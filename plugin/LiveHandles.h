// The handles of each table that are open now. Hosts do call a slot with a
// handle they already closed; looking it up first turns that use after free
// into a refusal. The memory comes from the nothrow operator new, as every
// other allocation of the plug-in, so a failure is an answer, not a throw.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace plugin {

class LiveHandles {
public:
    LiveHandles() = default;
    ~LiveHandles() {
        if (slots_ != inPlace_) delete[] slots_;
    }
    LiveHandles(const LiveHandles&) = delete;
    LiveHandles& operator=(const LiveHandles&) = delete;

    // False without memory for the handle; it is not live then.
    bool add(const void* handle) noexcept;
    // False when the handle was not live.
    bool remove(const void* handle) noexcept;
    bool contains(const void* handle) const noexcept;

private:
    // Open addressing with linear probing; empty slots hold null.
    size_t find(const void* handle) const noexcept;
    bool grow() noexcept;

    // A host rarely has more than a few files open: those fit in place, and
    // the heap is asked only beyond them.
    static constexpr size_t inPlace = 16;

    // Every sample call looks its handle up: a thread remembers the handles
    // it found last, valid until any handle of any registry is removed, so
    // the common case costs one atomic load instead of the mutex.
    static std::atomic<uint64_t> removals_;

    mutable std::mutex mutex_;
    const void* inPlace_[inPlace] = {};
    const void** slots_ = inPlace_;
    size_t capacity_ = inPlace;  // a power of two
    size_t count_ = 0;
};

// Writers of the single-stream table, muxers of the multi-stream table.
// Neither is made before the first call that needs it.
LiveHandles& liveWriters() noexcept;
LiveHandles& liveMuxers() noexcept;

}  // namespace plugin
