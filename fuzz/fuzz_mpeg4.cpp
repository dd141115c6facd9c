// The MPEG-4 Part 2 and MPEG audio header readers on bytes from anywhere,
// each input a heap block of exactly its length: a frame's headers read
// alone and again through the layer they found, MP3 headers at every byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "codecs/Mpeg4Headers.h"
#include "codecs/MpegAudio.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    __builtin_printf("fuzz_mpeg4: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(copy.get(), data, size);
    std::span<const uint8_t> bytes(copy.get(), size);

    using namespace codecs::mpeg4;
    FrameHeaders first = readFrameHeaders(bytes, nullptr);
    require(first.vops.size() <= size / 4, "more VOPs than start codes fit");
    if (first.vol) {
        require(first.vol->timeIncrementResolution > 0, "a layer without a time base");
        require(first.vol->timeIncrementBits() >= 1 && first.vol->timeIncrementBits() <= 16, "time increment bits");
        readFrameHeaders(bytes, &*first.vol);
    }
    readVideoObjectLayer(bytes);
    readVop(bytes, first.vol ? &*first.vol : nullptr);

    for (size_t i = 0; i < size; ++i)
        if (auto h = codecs::readMpegAudioHeader(bytes.subspan(i)))
            require(h->frameBytes == 0 || h->frameBytes >= 4, "an MPEG audio frame shorter than its header");
    return 0;
}
