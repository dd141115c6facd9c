#include "Sink.h"

#include "Stamps.h"
#include "hostkit/Records.h"
#include "records/WriterRules.h"

namespace mxmux {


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
    if (!videoStored(output_->writeVideo(sample)))
        return output_->failed() ? Error::silent()
                                : Error("the plug-in did not store video frame " + std::to_string(videoFrames_) +
                                        " (run with -v for its log)");
    videoFrames_ += 1;
    videoBytes_ += packet ? uint64_t(packet->size) : 0;
    return {};
}

Error PluginSink::writeAudio(const AVPacket& packet) {
    int block = chunkBlock(audio_);
    // The stream header counts IMA ADPCM in whole blocks; a piece of one
    // would make the file's length disagree with its bytes.
    if (!audioCall_.add(packet.data, packet.size, block))
        return Error(input_ + " is damaged: an IMA ADPCM packet of " + std::to_string(packet.size) +
                     " bytes is not a whole number of " + std::to_string(block) + "-byte blocks");
    if (audioCall_.full()) return flushAudio();
    return {};
}

Error PluginSink::flushAudio() {
    auto count = int32_t(audioCall_.frames());
    if (count == 0) return {};
    AudioSampleDesc sample = hostkit::audioSample(audioCall_.bytes().data(), int32_t(audioCall_.bytes().size()));
    int32_t rc = output_->writeAudio(sample, audioCall_.frameList());
    // "AC3 " answers with the bytes stored, the other codecs with 0.
    if (!audioStored(rc, sample.length, records::answersBytesTaken(records::audioFormatTag(audio_.fourcc))))
        return output_->failed() ? Error::silent()
                                : Error("the plug-in did not store an audio buffer of " + std::to_string(count) +
                                        " frames (run with -v for its log)");
    audioFramesStored_ += uint64_t(count);
    audioCall_.clear();
    return {};
}

void PluginSink::report(Counters& counters) const {
    counters.videoFrames += videoFrames_;
    counters.videoBytes += videoBytes_;
    counters.audioFrames += audioFramesStored_;
}

}  // namespace mxmux
