// The legacy index entries of a file, and the lists that collect them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "records/Indexes.h"

namespace avi {

using records::LegacyIndexEntry;

// A list of entries in fixed blocks: growing never copies what is there and
// never holds twice the space; clear() keeps the blocks for reuse.
class IndexEntryList {
public:
    static constexpr size_t blockEntries = 65536;  // 1 MiB a block

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Makes room for one more entry; false when memory cannot be had.
    bool reserveOne() { return size_ < capacity_ || addBlock(); }

    // Callers reserve first.
    void push(const LegacyIndexEntry& entry) {
        blocks_[size_ / blockEntries][size_ % blockEntries] = entry;
        ++size_;
    }

    const LegacyIndexEntry& operator[](size_t i) const { return blocks_[i / blockEntries][i % blockEntries]; }

    template <typename F>
    void forEachBlock(F&& f) const {
        forEachBlockFrom(0, f);
    }

    // f(entries, count) over the entries from index first on, block by block.
    template <typename F>
    void forEachBlockFrom(size_t first, F&& f) const {
        for (size_t i = first; i < size_;) {
            size_t at = i % blockEntries;
            size_t n = blockEntries - at < size_ - i ? blockEntries - at : size_ - i;
            f(blocks_[i / blockEntries].get() + at, n);
            i += n;
        }
    }

    void clear() { size_ = 0; }

private:
    bool addBlock() {
        try {
            blocks_.reserve(blocks_.size() + 1);
        } catch (...) {
            return false;
        }
        auto* block = new (std::nothrow) LegacyIndexEntry[blockEntries];
        if (!block) return false;
        blocks_.emplace_back(block);
        capacity_ += blockEntries;
        return true;
    }

    std::vector<std::unique_ptr<LegacyIndexEntry[]>> blocks_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// One stream's entries of the current segment. They are exactly the entries
// of the file's list, from the segment's first one on, that carry the
// stream's chunk id; so the list keeps no copy, only where the segment
// begins and how many of its entries are the stream's. That keeps a file's
// index memory at the 16 bytes a chunk of one segment: past the first
// segment's idx1 the list holds the current segment only.
class SegmentIndexList {
public:
    explicit SegmentIndexList(const IndexEntryList& fileIndex) : fileIndex_(fileIndex) {}

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The file list's newest entry is one of this stream's.
    void added() { ++count_; }

    // The segment is over: the next one begins after the file list's last entry.
    void clear() {
        first_ = fileIndex_.size();
        count_ = 0;
    }

    // Taken up again in a segment that began at the file list's entry first,
    // with count entries of the stream since.
    void resumeAt(size_t first, size_t count) {
        first_ = first;
        count_ = count;
    }

    // f(entry) for each entry of the stream with this chunk id, in order.
    template <typename F>
    void forEach(uint32_t ckid, F&& f) const {
        fileIndex_.forEachBlockFrom(first_, [&](const LegacyIndexEntry* e, size_t n) {
            for (size_t i = 0; i < n; ++i)
                if (e[i].ckid == ckid) f(e[i]);
        });
    }

private:
    const IndexEntryList& fileIndex_;
    size_t first_ = 0;
    size_t count_ = 0;
};

}  // namespace avi
