// The multi-stream style: streams registered one by one, merged into one
// EncParam, and samples routed by output stream index to the single-stream
// entry points of the chosen format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mx_qorn.h"

namespace multistream {

struct StreamRecord {
    EncParam info;
    int32_t streamtype;
    int32_t programid;
    int32_t InStreamindex;
    int32_t OutStreamIndex;
};

struct MultiStreamMuxer {
    // One contiguous array, in the order of registration.
    StreamRecord* streams = nullptr;
    size_t streamCount = 0;
    size_t streamCapacity = 0;
    const FileFormatDesc* format = nullptr;
    void* writer = nullptr;
};

struct ExtraDataUnits {
    const uint8_t* first = nullptr;
    int32_t firstLength = 0;
    const uint8_t* second = nullptr;
    int32_t secondLength = 0;
};

// Splits an ExtraDataBlob of n bytes; a unit that does not lie inside the
// blob comes back absent, and badUnit tells which (1 or 2; 0 for none).
ExtraDataUnits splitExtraDataBlob(const uint8_t* blob, int32_t n, int* badUnit = nullptr);

// Room for one more record at the end (growing by half); null when memory
// cannot be had, and nothing changes then.
StreamRecord* appendStream(MultiStreamMuxer& muxer);

// The merge of the registered streams, as the writer receives it.
void mergeStreams(const MultiStreamMuxer& muxer, uint32_t fileFourcc, EncParam& merged);

}  // namespace multistream
