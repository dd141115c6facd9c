// Codec extradata: FFV1 private data to the video format block, everything
// else to the H.264 adapter (the writer's applyExtraData decides).
#include "avi/AviWriter.h"
#include "plugin/EntryPoints.h"

namespace plugin {

void WriteExtraData(void* handle, const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData,
                    int32_t extraLength) noexcept {
    if (!handle || !isLiveWriter(handle, u"WriteExtraData")) return;
    static_cast<avi::AviWriter*>(handle)->applyExtraData(auxData, auxLength, extraData, extraLength);
}

}  // namespace plugin
