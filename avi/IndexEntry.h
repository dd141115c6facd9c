// AVIINDEXENTRY as it stands in an idx1 chunk, and the lists that collect them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "avi/LittleEndian.h"

namespace avi {

constexpr uint32_t AVIIF_KEYFRAME = 0x10;

// Kept in memory in the file layout (little-endian fields), so the legacy
// index goes to the file as it is.
struct AVIINDEXENTRY {
    uint32_t ckidLE;
    uint32_t dwFlagsLE;
    uint32_t dwChunkOffsetLE;
    uint32_t dwChunkLengthLE;

    static AVIINDEXENTRY make(uint32_t ckid, uint32_t flags, uint32_t offset, uint32_t length) {
        return {toLE32(ckid), toLE32(flags), toLE32(offset), toLE32(length)};
    }
    uint32_t ckid() const { return fromLE32(ckidLE); }
    uint32_t dwFlags() const { return fromLE32(dwFlagsLE); }
    uint32_t dwChunkOffset() const { return fromLE32(dwChunkOffsetLE); }
    uint32_t dwChunkLength() const { return fromLE32(dwChunkLengthLE); }
};
static_assert(sizeof(AVIINDEXENTRY) == 16);
static_assert(offsetof(AVIINDEXENTRY, dwFlagsLE) == 4);
static_assert(offsetof(AVIINDEXENTRY, dwChunkOffsetLE) == 8);
static_assert(offsetof(AVIINDEXENTRY, dwChunkLengthLE) == 12);

// A list of entries in fixed blocks: growing never copies what is there and
// never holds twice the space; clear() keeps the blocks for reuse.
class IndexEntryList {
public:
    static constexpr size_t blockEntries = 65536;  // 1 MiB a block

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Makes room for one more entry; false when memory cannot be had.
    bool reserveOne() {
        if (size_ < blocks_.size() * blockEntries) return true;
        try {
            blocks_.reserve(blocks_.size() + 1);
        } catch (...) {
            return false;
        }
        auto* block = new (std::nothrow) AVIINDEXENTRY[blockEntries];
        if (!block) return false;
        blocks_.emplace_back(block);
        return true;
    }

    // Callers reserve first.
    void push(const AVIINDEXENTRY& entry) {
        blocks_[size_ / blockEntries][size_ % blockEntries] = entry;
        ++size_;
    }

    const AVIINDEXENTRY& operator[](size_t i) const { return blocks_[i / blockEntries][i % blockEntries]; }

    template <typename F>
    void forEachBlock(F&& f) const {
        for (size_t done = 0, b = 0; done < size_; ++b) {
            size_t n = size_ - done < blockEntries ? size_ - done : blockEntries;
            f(blocks_[b].get(), n);
            done += n;
        }
    }

    void clear() { size_ = 0; }

private:
    std::vector<std::unique_ptr<AVIINDEXENTRY[]>> blocks_;
    size_t size_ = 0;
};

}  // namespace avi
