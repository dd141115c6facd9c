// The payload a scenario plays into a writer: chunks from a pool of
// pseudo-random bytes, video frames and the audio that has come due.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Scenarios.h"

namespace bench {

// Chunks come from a pool of pseudo-random bytes larger than the caches,
// at rolling offsets, so no writer reads its input from a warm cache.
constexpr size_t poolSize = size_t(96) << 20;
constexpr size_t poolSlack = size_t(2) << 20;

const uint8_t* payloadPool();

class PoolCursor {
public:
    const uint8_t* take(size_t size) {
        const uint8_t* p = payloadPool() + offset_;
        offset_ = (offset_ + size + 15) & ~size_t(15);
        if (offset_ >= poolSize) offset_ -= poolSize;
        return p;
    }

private:
    size_t offset_ = 0;
};

struct PayloadStats {
    uint64_t payloadBytes = 0;
    uint64_t chunks = 0;
    uint64_t chunkFileBytes = 0;  // headers and pad bytes included
};

// Plays the scenario into the sink: a video frame, then the audio that has
// come due by the end of it, until the payload reaches the target.
//   sink.video(data, size, key, frameIndex)
//   sink.audio(data, count, sizes, firstAudioIndex)  (sizes consecutive in data)
template <typename Sink>
PayloadStats play(const Scenario& s, uint64_t targetBytes, Sink& sink) {
    PayloadStats stats;
    PoolCursor cursor;
    uint64_t audioIndex = 0;
    auto count = [&](uint32_t size) {
        stats.payloadBytes += size;
        stats.chunks += 1;
        stats.chunkFileBytes += 8 + size + (size & 1);
    };
    for (uint64_t frame = 0; stats.payloadBytes < targetBytes; ++frame) {
        sink.video(cursor.take(s.videoSize), s.videoSize, frame % keyFrameInterval == 0, frame);
        count(s.videoSize);
        uint32_t sizes[maxAudioPerFrame];
        int n = 0;
        if (s.audio == Audio::mp3) {
            // Frames whose start lies before the end of this video frame.
            while ((audioIndex + n) * mp3FrameSamples * uint64_t(frameRate) < (frame + 1) * mp3SampleRate)
                sizes[n++] = mp3FrameSize;
        } else if (s.audio == Audio::pcm) {
            while ((audioIndex + n + 1) * pcmBufferSize <= (frame + 1) * pcmBytesPerFrame) sizes[n++] = pcmBufferSize;
        }
        if (n > 0) {
            size_t total = 0;
            for (int i = 0; i < n; ++i) total += sizes[i];
            sink.audio(cursor.take(total), n, sizes, audioIndex);
            for (int i = 0; i < n; ++i) count(sizes[i]);
            audioIndex += n;
        }
    }
    return stats;
}

}  // namespace bench
