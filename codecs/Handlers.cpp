/*
 * Maps codec codes through an exact, case-sensitive switch: several H.264 names collapse into
 * "H264", and a code not listed passes through unchanged. The labels are compile-time constants,
 * so a code listed twice does not compile.
 */
#include "codecs/Handlers.h"

#include "common/Fourcc.h"

namespace codecs {

using common::fourcc;

uint32_t handlerFourcc(uint32_t streamfourcc) {
    switch (streamfourcc) {
        case fourcc("Xvid"): return fourcc("XVID");
        case fourcc("DIVX"): return fourcc("DX50");
        case fourcc("565 "): return fourcc("DIB ");
        case fourcc("A264"):
        case fourcc("AAVC"):
        case fourcc("N264"):
        case fourcc("E264"):
        case fourcc("HAVC"):
        case fourcc("havc"):
        case fourcc("I264"): return fourcc("H264");
        case fourcc("IMP2"): return fourcc("mpg2");
        default: return streamfourcc;
    }
}

}  // namespace codecs
