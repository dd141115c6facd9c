// The media chunks of a file's movi lists in file order, as a player reads
// them; the profile check and the report page walk the same chunks.
#pragma once

#include <cstdint>

#include "AviRead.h"
#include "FileWindow.h"
#include "common/Fourcc.h"

namespace aviread {

// A media chunk: its stream, where its data starts, its length.
struct Chunk {
    int stream = -1;
    uint64_t dataPos = 0;
    uint32_t size = 0;
};

// "rec " lists are entered, indexes and JUNK skipped. A damaged list ends
// its walk.
template <class F>
void forEachChunk(const AviFile& file, FileWindow& window, F&& onChunk) {
    for (const Segment& segment : file.segments) {
        if (segment.moviPos == 0) continue;
        uint64_t pos = segment.moviPos + 4, end = segment.moviEnd();
        while (pos + 8 <= end) {
            uint32_t id = 0, size = 0;
            if (!window.readU32(pos, id) || !window.readU32(pos + 4, size)) break;
            if (id == common::fourcc("LIST")) {
                pos += 12;
                continue;
            }
            uint64_t next = pos + 8 + uint64_t(size) + (size & 1);
            if (pos + 8 + uint64_t(size) > end) break;
            int stream = streamNumber(id);
            bool index = (id & 0xFFFF) == (common::fourcc("ix00") & 0xFFFF);
            if (stream >= 0 && !index) onChunk(Chunk{stream, pos + 8, size});
            pos = next;
        }
    }
}

}  // namespace aviread
