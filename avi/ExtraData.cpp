// Codec extradata: FFV1 private data to the video format block, everything
// else to the H.264 adapter.
#include "avi/AviWriter.h"
#include "codecs/H264Adapter.h"
#include "common/Fourcc.h"

namespace avi {

void AviWriter::applyExtraData(const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData,
                               int32_t extraLength) {
    if (videoParams.streamfourcc == fourcc("FFV1")) {
        applyFfv1ExtraData(extraData, extraLength);
        return;
    }
    if (h264Adapter) h264Adapter->setParameterSets(auxData, auxLength, extraData, extraLength);
}

}  // namespace avi
