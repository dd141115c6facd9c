#include "Sink.h"

#include <algorithm>

#include "Stamps.h"

#include "common/Fourcc.h"
#include "hostkit/Records.h"

namespace mxmux {
namespace {

using common::fourcc;

// Frames per audio buffer when no video frame comes to end it first.
constexpr size_t framesPerAudioBuffer = 32;

}  // namespace

Error PluginSink::write(StreamKind kind, const Unit& unit) {
    return kind == StreamKind::video ? writeVideo(unit) : writeAudio(*unit.packet);
}

Error PluginSink::writeVideo(const Unit& unit) {
    // The audio gathered so far goes before the frame that follows it.
    if (Error e = flushAudio()) return e;
    AVPacket* packet = unit.packet.get();
    VideoSampleDesc sample = hostkit::videoSample(nullptr, 0, false);
    if (packet) {
        // The "havc" route rewrites length prefixes in place.
        enoughMemory(av_packet_make_writable(packet));
        sample = hostkit::videoSample(packet->data, packet->size, isKeyFrame(packet));
    }
    // A failed write is told once the file is closed, with the file kept.
    if (output_->writeVideo(sample) != 0)
        return output_->failed() ? Error::silent()
                                : Error("the plug-in did not store video frame " + std::to_string(videoFrames_) +
                                        " (run with -v for its log)");
    videoFrames_ += 1;
    videoBytes_ += packet ? uint64_t(packet->size) : 0;
    return {};
}

Error PluginSink::writeAudio(const AVPacket& packet) {
    int block = audio_.fourcc == fourcc("APCM") ? audio_.blockAlign : 0;
    // The stream header counts IMA ADPCM in whole blocks; a piece of one
    // would make the file's length disagree with its bytes.
    if (block && packet.size % block != 0)
        return Error(input_ + " is damaged: an IMA ADPCM packet of " + std::to_string(packet.size) +
                     " bytes is not a whole number of " + std::to_string(block) + "-byte blocks");
    for (int offset = 0; offset < packet.size;) {
        int size = block ? std::min(block, packet.size - offset) : packet.size;
        audioBytes_.insert(audioBytes_.end(), packet.data + offset, packet.data + offset + size);
        frameList_.push_back(size);
        offset += size;
    }
    if (framesGathered() >= framesPerAudioBuffer) return flushAudio();
    return {};
}

Error PluginSink::flushAudio() {
    auto count = int32_t(framesGathered());
    if (count == 0) return {};
    frameList_[0] = count;
    AudioSampleDesc sample = hostkit::audioSample(audioBytes_.data(), int32_t(audioBytes_.size()));
    int32_t rc = output_->writeAudio(sample, frameList_.data());
    // "AC3 " answers with the bytes stored, the other codecs with 0.
    int32_t expected = audio_.fourcc == fourcc("AC3 ") ? sample.length : 0;
    if (rc != expected)
        return output_->failed() ? Error::silent()
                                : Error("the plug-in did not store an audio buffer of " + std::to_string(count) +
                                        " frames (run with -v for its log)");
    audioFramesStored_ += uint64_t(count);
    audioBytes_.clear();
    frameList_.assign(1, 0);
    return {};
}

void PluginSink::report(Counters& counters) const {
    counters.videoFrames += videoFrames_;
    counters.videoBytes += videoBytes_;
    counters.audioFrames += audioFramesStored_;
}

}  // namespace mxmux
