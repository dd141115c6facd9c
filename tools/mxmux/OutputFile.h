// The plug-in's output file for mxmux, behind either calling style, with
// the failures the writer's log tells; and where to look for the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mx_qorn/mx_qorn.h>

#include "Log.h"
#include "hostkit/Plugin.h"

namespace mxmux {

using hostkit::Plugin;

// Where the plug-in is looked for when no path is given: beside the
// executable, then in ../ and ../lib relative to it.
std::vector<std::string> pluginCandidates();

// The input streams behind the two output streams, for the multi-stream
// registration (-1: absent).
struct StreamOrigins {
    int videoInput = -1;
    int audioInput = -1;
};

// One output file, written through either calling style. The record passed
// to open describes the whole file (both blocks and the presence flags).
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual bool open(const std::u16string& path, const EncParam& param, const StreamOrigins& origins) = 0;
    virtual int32_t writeVideo(VideoSampleDesc& sample) = 0;
    virtual int32_t writeAudio(AudioSampleDesc& sample, const int32_t* frameSizes) = 0;
    // As the plug-in's call: auxData the second unit (PPS), extraData the
    // one used first (SPS, or FFV1's private data).
    virtual void writeExtraData(const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData,
                                int32_t extraLength) = 0;
    virtual void close() = 0;

    // What the writer's log said went wrong with this file.
    bool failed() const { return failures_.failed(); }
    FileFailure fileFailure() const { return failures_.fileFailure(); }
    std::string createFailure() const { return failures_.createFailure(); }

private:
    FailureWatch failures_;
};

// null when the entry lacks a slot the style needs.
std::unique_ptr<OutputFile> makeSingleStreamFile(const FileFormatDesc& entry);
std::unique_ptr<OutputFile> makeMultiStreamFile(const FileFormatDesc& entry);

}  // namespace mxmux
