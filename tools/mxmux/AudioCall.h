// The rules of the plug-in's calls that are plain arithmetic, without
// libav: the audio gathered for one call with the frame-size list it takes,
// and what the calls' answers mean. The sink (Sink.*) makes the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mxmux {

// The audio for one call: its bytes, and the frame-size list as the call
// takes it (the count first, then each frame's bytes).
class AudioCall {
public:
    // Frames in a call when no video frame comes to end it first.
    static constexpr size_t framesPerCall = 32;

    // A packet's bytes as frames: the packet one frame, or with block > 0
    // (IMA ADPCM, which the stream header counts in whole blocks) a frame
    // a block. False, and nothing taken, when they are not whole blocks: a
    // piece of one would make the file's length disagree with its bytes.
    bool add(const uint8_t* data, int size, int block);

    size_t frames() const { return sizes_.size() - 1; }
    // Time for the call.
    bool full() const { return frames() >= framesPerCall; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // The list, its count set.
    const int32_t* frameList() {
        sizes_[0] = int32_t(frames());
        return sizes_.data();
    }
    // After the call stored them.
    void clear();

private:
    std::vector<uint8_t> bytes_;
    std::vector<int32_t> sizes_{0};
};

// What the plug-in's answers mean: a video frame is stored when it answers
// 0; an audio call of length bytes when it answers 0, but for "AC3 "
// (answersLength), which answers with the bytes stored.
constexpr bool videoStored(int32_t answer) { return answer == 0; }
constexpr bool audioStored(int32_t answer, int32_t length, bool answersLength) {
    return answer == (answersLength ? length : 0);
}

}  // namespace mxmux
