// The byte writers a record writes through: avi::OutputStream has the same
// three, so a record writes into the output file or into memory alike.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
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
        avi::storeLE16(bytes_.data() + at, value);
    }
    void putU32(uint32_t value) {
        size_t at = grow(4);
        avi::storeLE32(bytes_.data() + at, value);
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

}  // namespace records
