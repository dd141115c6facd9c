// The byte writers a record writes through: avi::OutputStream has the same
// three, so a record writes into the output file or into memory alike.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/LittleEndian.h"

namespace records {

template <class S>
concept Sink = requires(S& sink, uint32_t value, const void* data, size_t size) {
    sink.putU16(value);
    sink.putU32(value);
    sink.write(data, size);
};

// 64-bit fields go out as their low and high halves.
template <Sink S>
void putU64(S& sink, uint64_t value) {
    sink.putU32(uint32_t(value));
    sink.putU32(uint32_t(value >> 32));
}

// Records rendered into memory, for readers and tests.
class ByteSink {
public:
    void putU16(uint32_t value) {
        size_t at = grow(2);
        common::storeLE16(bytes_.data() + at, value);
    }
    void putU32(uint32_t value) {
        size_t at = grow(4);
        common::storeLE32(bytes_.data() + at, value);
    }
    void write(const void* data, size_t size) {
        if (size == 0) return;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    void clear() { bytes_.clear(); }

private:
    size_t grow(size_t n) {
        size_t at = bytes_.size();
        bytes_.resize(at + n);
        return at;
    }

    std::vector<uint8_t> bytes_;
};

// A record rendered into room for N bytes, without allocating: for patches
// of bytes written before. Writes past the room are dropped, and so are all
// after them, so what it holds is always a prefix of the record.
template <size_t N>
class FixedSink {
public:
    void putU16(uint32_t value) {
        if (room(2)) common::storeLE16(take(2), value);
    }
    void putU32(uint32_t value) {
        if (room(4)) common::storeLE32(take(4), value);
    }
    void write(const void* data, size_t size) {
        if (size != 0 && room(size)) std::memcpy(take(size), data, size);
    }

    // False when some of the record did not fit.
    bool whole() const { return whole_; }
    std::span<const uint8_t> bytes() const { return {bytes_.data(), used_}; }

private:
    bool room(size_t n) {
        whole_ = whole_ && N - used_ >= n;
        return whole_;
    }
    uint8_t* take(size_t n) {
        uint8_t* p = bytes_.data() + used_;
        used_ += n;
        return p;
    }

    std::array<uint8_t, N> bytes_{};
    size_t used_ = 0;
    bool whole_ = true;
};

}  // namespace records
