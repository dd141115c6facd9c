/*
 * Brings H.264 frames into start-code form and puts the stored parameter sets in front of them.
 * setParameterSets builds the block, and processFrame copies it ahead of a frame through assemble,
 * so a new block takes effect from the next frame. The first non-empty frame that lacks a start
 * code turns on lengthPrefixedInput, and nothing here turns it off again. The returned pointer is
 * either the caller's own buffer or outputBuffer, which the next assembled frame overwrites.
 */
#include "codecs/H264Adapter.h"

#include <cstring>
#include <new>

#include "common/Fourcc.h"
#include "log/ZQLog.h"

namespace codecs {
namespace {

// As long as the length prefix it replaces, so a conversion in place moves no payload.
constexpr uint8_t startCode[4] = {0, 0, 0, 1};

bool beginsWithStartCode(const uint8_t* data, uint32_t length) {
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return true;
    return length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1;
}

}  // namespace

H264Adapter::H264Adapter(uint32_t fileFourcc, uint32_t videoFourcc)
    : enabled(fileFourcc == common::fourcc("GAVI") && videoFourcc == common::fourcc("havc")) {}

void H264Adapter::setParameterSets(const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData,
                                   int32_t extraLength) {
    uint32_t length = 0;
    if (extraData && extraLength >= 1 && extraLength <= maxParameterSetBytes) {
        std::memcpy(parameterSets, startCode, 4);
        std::memcpy(parameterSets + 4, extraData, size_t(extraLength));
        length = uint32_t(extraLength) + 4;
    }
    // Two units of the longest size take 2 * (255 + 4) = 518 bytes, which fits
    // parameterSetsCapacity.
    if (auxData && auxLength >= 1 && auxLength <= maxParameterSetBytes) {
        std::memcpy(parameterSets + length, startCode, 4);
        std::memcpy(parameterSets + length + 4, auxData, size_t(auxLength));
        length += uint32_t(auxLength) + 4;
    }
    // Zero when both units were left out; assemble then hands frames back without a copy.
    parameterSetsLength = length;
}

uint8_t* H264Adapter::processFrame(uint8_t* data, uint32_t length, uint32_t& outLength, int isKeyFrame) {
    outLength = length;
    // An empty frame (a dropped frame) says nothing about the input form.
    if (!enabled || length == 0) return data;
    // Start-code input gets the block on key frames only; length-prefixed input gets it on every
    // frame, whatever isKeyFrame says.
    if (!lengthPrefixedInput) {
        if (beginsWithStartCode(data, length)) return isKeyFrame ? assemble(data, length, outLength) : data;
        lengthPrefixedInput = 1;
    }
    // The conversion stands first in the condition so that it runs for each frame; the flag only
    // limits the log to one line. A partly converted frame is still stored.
    if (!convertLengthPrefixes(data, length) && !untiledLogged_) {
        untiledLogged_ = true;
        logFormat(u"h264: the length prefixes of a frame of %d bytes do not fit it; converted up to the first that does not",
                  int32_t(length));
    }
    return assemble(data, length, outLength);
}

uint8_t* H264Adapter::assemble(uint8_t* data, uint32_t length, uint32_t& outLength) {
    // Without a block the frame itself is what an assembled copy would hold.
    if (parameterSetsLength == 0) return data;
    // Summed in 64 bits so that it cannot wrap; a total beyond 32 bits drops the buffer and takes
    // the no-memory path below.
    uint64_t needed = uint64_t(parameterSetsLength) + length;
    if (needed > UINT32_MAX) {
        outputBuffer.reset();
        outputCapacity = 0;
    } else {
        // The old buffer goes before the larger one is requested, as its contents are not needed.
        // Capacity falls to zero with it, so a failed allocation leaves the two in step.
        if (outputCapacity < needed) {
            outputBuffer.reset();
            outputCapacity = 0;
        }
        if (!outputBuffer) {
            outputBuffer.reset(new (std::nothrow) uint8_t[needed]);
            if (outputBuffer) outputCapacity = uint32_t(needed);
        }
    }
    if (!outputBuffer) {
        if (!bufferFailureLogged_) {
            bufferFailureLogged_ = true;
            logFormat(u"h264: no memory for a frame of %llu bytes with its parameter sets; stored without them",
                      static_cast<unsigned long long>(needed));
        }
        // outLength still holds the plain frame length that processFrame set.
        return data;
    }
    std::memcpy(outputBuffer.get(), parameterSets, parameterSetsLength);
    std::memcpy(outputBuffer.get() + parameterSetsLength, data, length);
    outLength = uint32_t(needed);
    return outputBuffer.get();
}

bool H264Adapter::convertLengthPrefixes(uint8_t* data, uint32_t length) {
    if (length < 4) return length == 0;
    uint32_t offset = 0;
    while (offset < length) {
        if (length - offset < 4) return false;
        uint32_t n = uint32_t(data[offset]) << 24 | uint32_t(data[offset + 1]) << 16 |
                     uint32_t(data[offset + 2]) << 8 | uint32_t(data[offset + 3]);
        // Compared with what remains rather than added to offset, so a huge length cannot
        // overflow. In a 10-byte frame, a first length of 2 moves offset to 6; a second length of
        // 0 ends at 10 and succeeds, while 1 exceeds 10 - 6 - 4 = 0 and fails with the first
        // prefix already rewritten.
        if (n > length - offset - 4) return false;
        std::memcpy(data + offset, startCode, 4);
        offset += 4 + n;
    }
    return true;
}

}  // namespace codecs
