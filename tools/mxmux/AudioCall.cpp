/*
 * Gathers packets for one call: add() appends their bytes and one size per frame, and clear()
 * empties both for the next call.
 */
#include "AudioCall.h"

#include <algorithm>

namespace mxmux {

bool AudioCall::add(const uint8_t* data, int size, int block) {
    if (block > 0 && size % block != 0) return false;
    for (int offset = 0; offset < size;) {
        int n = block > 0 ? std::min(block, size - offset) : size;
        bytes_.insert(bytes_.end(), data + offset, data + offset + n);
        sizes_.push_back(n);
        offset += n;
    }
    return true;
}

void AudioCall::clear() {
    bytes_.clear();
    // One entry stays for the count, which frames() subtracts.
    sizes_.assign(1, 0);
}

}  // namespace mxmux
