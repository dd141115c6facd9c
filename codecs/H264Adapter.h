// Turns the host's H.264 into the start-code stream that "GAVI" files with
// "havc" carry, with the parameter sets in the stream.
#pragma once

#include <cstdint>
#include <memory>

namespace codecs {

class H264Adapter {
public:
    H264Adapter(uint32_t fileFourcc, uint32_t videoFourcc);

    // Replaces the parameter-set block: extraData first, then auxData; a unit
    // that is null or not 1 to maxParameterSetBytes long is left out.
    void setParameterSets(const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData, int32_t extraLength);

    // The bytes to store for one frame: data itself or the output buffer.
    // Length-prefixed frames are converted in the caller's buffer.
    uint8_t* processFrame(uint8_t* data, uint32_t length, uint32_t& outLength, int isKeyFrame);

    // Rewrites each 4-byte big-endian length as a start code, in place. Stops
    // at the first length that does not fit the frame; false if any did not.
    static bool convertLengthPrefixes(uint8_t* data, uint32_t length);

    static constexpr int parameterSetsCapacity = 1000;
    // The longest parameter set the block takes, and the length prefixes
    // of the frames it converts.
    static constexpr int maxParameterSetBytes = 255;
    static constexpr int lengthPrefixBytes = 4;

    int32_t enabled = 0;
    int32_t lengthPrefixedInput = 0;
    uint8_t parameterSets[parameterSetsCapacity] = {};
    std::unique_ptr<uint8_t[]> outputBuffer;
    uint32_t outputCapacity = 0;
    uint32_t parameterSetsLength = 0;

private:
    uint8_t* assemble(uint8_t* data, uint32_t length, uint32_t& outLength);

    bool untiledLogged_ = false;
    bool bufferFailureLogged_ = false;
};

}  // namespace codecs
