#include "Payload.h"

#include <cstdlib>
#include <cstring>

#include "Bench.h"

namespace bench {

const uint8_t* payloadPool() {
    static uint8_t* pool = [] {
        auto* p = static_cast<uint8_t*>(std::aligned_alloc(4096, poolSize + poolSlack));
        if (!p) die("no memory for the payload pool");
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < poolSize + poolSlack; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(p + i, &x, 8);
            // Every chunk starts 16-aligned on an H.264 start code: the peer checks for one.
            if (i % 16 == 0) std::memcpy(p + i, "\0\0\0\1", 4);
        }
        return p;
    }();
    return pool;
}

}  // namespace bench
