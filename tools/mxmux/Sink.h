// The plug-in's side of a job: the slot calls, what their result codes
// mean, and the audio buffering (frames gathered into one call, each with
// its size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Error.h"
#include "Pipelines.h"
#include "Plan.h"
#include "OutputFile.h"
#include "Transcode.h"

namespace mxmux {

class PluginSink {
public:
    // input: the input's name, for the sentence about a damaged packet.
    PluginSink(OutputFile& output, const StreamPlan& audio, const std::string& input)
        : output_(&output), audio_(audio), input_(input) {}

    // The next part of a split output; the audio gathered is flushed first.
    void reopen(OutputFile& output) { output_ = &output; }

    // One unit of a stream; a failure the writer reported has no sentence
    // here: it is told once the file is closed.
    Error write(StreamKind kind, const Unit& unit);
    // The audio gathered so far, in one call.
    Error flushAudio();

    void report(Counters& counters) const;

private:
    Error writeVideo(const Unit& unit);
    Error writeAudio(const AVPacket& packet);

    OutputFile* output_;
    const StreamPlan& audio_;
    const std::string& input_;
    std::vector<uint8_t> audioBytes_;
    // The frame-size list as the call takes it: the count in [0], set at
    // the call, then each gathered frame's bytes.
    std::vector<int32_t> frameList_{0};
    size_t framesGathered() const { return frameList_.size() - 1; }
    uint64_t videoFrames_ = 0, videoBytes_ = 0, audioFramesStored_ = 0;
};

}  // namespace mxmux
