// The multi-stream style: streams registered one by one, merged into one
// EncParam, and samples and extradata routed by output stream index. The
// entry points that use this live in plugin/.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mx_qorn/mx_qorn.h>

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

// The two units by the names of WriteExtraData: the blob's first unit is
// extraData (the one used first), its second auxData.
struct ExtraDataUnits {
    const uint8_t* auxData = nullptr;
    int32_t auxLength = 0;
    const uint8_t* extraData = nullptr;
    int32_t extraLength = 0;
    // Set for a unit the blob names but that does not lie inside it; that
    // unit comes back absent.
    bool auxOutside = false;
    bool extraOutside = false;
};

// Splits an ExtraDataBlob of n bytes. Each unit is judged on its own: one
// that lies inside the blob is passed on even when the other does not.
ExtraDataUnits splitExtraDataBlob(const uint8_t* blob, int32_t n);

// Room for one more record at the end (growing by half); null when memory
// cannot be had, and nothing changes then.
StreamRecord* appendStream(MultiStreamMuxer& muxer);

// The merge of the registered streams, as the writer receives it.
void mergeStreams(const MultiStreamMuxer& muxer, uint32_t fileFourcc, EncParam& merged);

// Where a sample for this output index goes: the first stream registered
// under it whose type (video or audio) the format has a write slot for; null
// when there is none.
const StreamRecord* sampleStream(const MultiStreamMuxer& muxer, int32_t OutStreamIndex);

// The video stream registered under this index, which extradata is for; null
// when there is none.
const StreamRecord* extraDataStream(const MultiStreamMuxer& muxer, int32_t OutStreamIndex);

}  // namespace multistream
