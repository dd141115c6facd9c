// What lies past the point where the chunk walk stopped: a repair cuts the
// file there, which is right for the tail a crash leaves (a cut chunk, a
// partly written index, zeros) and wrong when whole chunks of the file lie
// beyond damage.
#pragma once

#include <cstdint>

#include "HeaderParser.h"
#include "tools/aviread/FileWindow.h"

namespace recovery {

// The segment the walk stopped in: its movi list and the chunks walked there.
struct StoppedIn {
    int64_t moviDataPos = 0;
    uint32_t chunks[2] = {};  // video, audio
};

// The first offset at or after `from` (same parity) where the file holds a
// whole chunk of its own: a media chunk of its chunk ids that fits in the
// file and is followed by another chunk of the file (or by its end), the
// header of a further RIFF segment, or a standard index that lists chunks
// beyond those walked. -1 when there is none, or reading failed (see
// reader.failed()).
int64_t firstWholeChunk(aviread::FileWindow& reader, const HeaderLayout& layout, const StoppedIn& at, int64_t from);

}  // namespace recovery
