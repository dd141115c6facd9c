// Chunks begin at even offsets, so the scan looks at every other byte for
// a fourcc of the file, and holds each candidate to what the writer writes.
// A single fourcc of a media chunk is not enough: the bytes of a cut final
// chunk may hold one by chance, so its size must land on the next chunk.
#include "ChunkScan.h"

#include <algorithm>
#include <memory>

#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "records/Indexes.h"

namespace recovery {

using common::fourcc;
using common::loadLE32;
using records::StandardIndex;

namespace {

constexpr size_t scanBlockBytes = size_t(1) << 20;
constexpr uint32_t largestChunk = 0x7FFFFFFFu;

class Scan {
public:
    Scan(aviread::FileWindow& r, const HeaderLayout& L, const StoppedIn& at) : r_(r), L_(L), at_(at) {}

    int64_t from(int64_t start) {
        const uint64_t size = r_.size();
        std::unique_ptr<uint8_t[]> block(new uint8_t[scanBlockBytes + 2]);
        for (uint64_t base = uint64_t(start); base + 4 <= size; base += scanBlockBytes) {
            size_t n = size_t(std::min<uint64_t>(scanBlockBytes + 2, size - base));
            if (!r_.read(base, block.get(), n)) return -1;
            for (size_t i = 0; i < scanBlockBytes && i + 4 <= n; i += 2) {
                if (!ofTheFile(loadLE32(block.get() + i))) continue;
                if (wholeAt(base + i)) return int64_t(base + i);
                if (r_.failed()) return -1;
            }
        }
        return -1;
    }

private:
    bool media(uint32_t id) const {
        return (L_.video.storesChunks && id == L_.video.chunkId) || (L_.audio.storesChunks && id == L_.audio.chunkId);
    }
    // The stream whose standard index has this id, or -1.
    int indexOf(uint32_t id) const {
        if (L_.video.present && id == L_.video.indexId) return 0;
        if (L_.audio.present && id == L_.audio.indexId) return 1;
        return -1;
    }
    bool ofTheFile(uint32_t id) const {
        return media(id) || indexOf(id) >= 0 || id == fourcc("RIFF");
    }

    bool wholeAt(uint64_t p) {
        const uint64_t size = r_.size();
        uint8_t h[8 + StandardIndex::size];
        if (!r_.read(p, h, 8)) return false;
        const uint32_t id = loadLE32(h), bytes = loadLE32(h + 4);
        if (media(id)) {
            if (bytes > largestChunk) return false;
            uint64_t end = p + 8 + bytes + (bytes & 1);
            if (end > size) return false;
            // The file ends at it or inside the next chunk header: a crash's tail.
            if (end + 8 > size) return true;
            uint8_t next[8];
            if (!r_.read(end, next, 8)) return false;
            uint32_t nextId = loadLE32(next);
            return (media(nextId) && loadLE32(next + 4) <= largestChunk) || indexOf(nextId) >= 0 ||
                   nextId == fourcc("RIFF") || nextId == records::LegacyIndexEntry::chunkId;
        }
        if (id == fourcc("RIFF")) {
            uint8_t s[24];
            return r_.read(p, s, sizeof s) && loadLE32(s + 8) == fourcc("AVIX") && loadLE32(s + 12) == fourcc("LIST") &&
                   loadLE32(s + 20) == fourcc("movi");
        }
        const int k = indexOf(id);
        if (k < 0) return false;
        if (!r_.read(p, h, sizeof h)) return false;
        const StandardIndex x = *StandardIndex::read(std::span(h).subspan(8));
        const StreamInfo& st = k == 0 ? L_.video : L_.audio;
        if (bytes != StandardIndex::entryOffset(x.nEntriesInUse) || x.wLongsPerEntry != 2 || x.bIndexSubType != 0 ||
            x.bIndexType != records::AVI_INDEX_OF_CHUNKS || x.dwChunkId != st.chunkId || p + 8 + bytes > size)
            return false;
        // The stopped segment's own index, listing no more than was walked,
        // tells of no chunk a cut would lose.
        return x.qwBaseOffset != uint64_t(at_.moviDataPos) || x.nEntriesInUse > at_.chunks[k];
    }

    aviread::FileWindow& r_;
    const HeaderLayout& L_;
    const StoppedIn& at_;
};

}  // namespace

int64_t firstWholeChunk(aviread::FileWindow& reader, const HeaderLayout& layout, const StoppedIn& at, int64_t from) {
    return Scan(reader, layout, at).from(from);
}

}  // namespace recovery
