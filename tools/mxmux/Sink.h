// The plug-in's side of a job: the slot calls, and the audio frames
// gathered into one call (the rules of both: AudioCall.h).
#pragma once

#include <cstdint>
#include <string>

#include "AudioCall.h"
#include "Error.h"
#include "Pipelines.h"
#include "Plan.h"
#include "OutputFile.h"
#include "Unit.h"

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
    AudioCall audioCall_;
    uint64_t videoFrames_ = 0, videoBytes_ = 0, audioFramesStored_ = 0;
};

}  // namespace mxmux
