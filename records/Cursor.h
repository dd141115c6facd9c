// Reads little-endian fields in file order, for the records' reads.
#pragma once

#include <cstdint>
#include <span>

#include "common/LittleEndian.h"

namespace records {

// Callers check the size first.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> data) : p_(data.data()) {}
    uint8_t u8() { return *p_++; }
    uint16_t u16() {
        uint16_t v = uint16_t(common::loadLE16(p_));
        p_ += 2;
        return v;
    }
    int16_t i16() { return int16_t(u16()); }
    uint32_t u32() {
        uint32_t v = common::loadLE32(p_);
        p_ += 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    uint64_t u64() {
        uint64_t v = common::loadLE64(p_);
        p_ += 8;
        return v;
    }

private:
    const uint8_t* p_;
};

}  // namespace records
