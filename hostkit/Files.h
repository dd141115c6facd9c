// One output file through the slots of a table entry, in either calling
// style; closed at destruction. The slots are called as they are: the
// caller checks the entry first (hasSingleStreamSlots, hasMultiStreamSlots).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mx_qorn/mx_qorn.h>

namespace hostkit {

class SingleStreamFile {
public:
    explicit SingleStreamFile(const FileFormatDesc& entry) : slots_(entry.slots) {}
    ~SingleStreamFile() { close(); }
    SingleStreamFile(const SingleStreamFile&) = delete;
    SingleStreamFile& operator=(const SingleStreamFile&) = delete;

    // CreateMediaFile; false when it gives no handle.
    bool create(const std::u16string& path, const EncParam& param);
    bool create(const MxqChar* path, const EncParam* param);
    void* handle() const { return handle_; }

    int32_t writeVideo(const VideoSampleDesc& sample);
    int32_t writeAudio(const AudioSampleDesc& sample, const int32_t* frameSizes);
    // In the slot's order: auxData (the PPS, or nothing), then extraData.
    void writeExtraData(const uint8_t* aux, int32_t auxLength, const uint8_t* extra, int32_t extraLength);
    void close();

private:
    const FileFormatSlot* slots_;
    void* handle_ = nullptr;
};

class MultiStreamFile {
public:
    explicit MultiStreamFile(const FileFormatDesc& entry) : slots_(entry.slots) {}
    ~MultiStreamFile() { close(); }
    MultiStreamFile(const MultiStreamFile&) = delete;
    MultiStreamFile& operator=(const MultiStreamFile&) = delete;

    // CreateMediaFileMultiStream; false when it gives no muxer.
    bool create();
    void* muxer() const { return muxer_; }

    int32_t addStream(int32_t type, int32_t program, int32_t inIndex, int32_t outIndex, const EncParam& info);
    // InitMediaFileMultiStream's own result (1: the file is open).
    int32_t init(uint32_t fileFourcc, const std::u16string& path);
    int32_t writeVideo(int32_t outIndex, VideoSampleDesc& sample);
    int32_t writeAudio(int32_t outIndex, AudioSampleDesc& sample, const int32_t* frameSizes);
    // blob: see extraDataBlob.
    void writeExtraData(int32_t stream, const std::vector<uint8_t>& blob);
    // Closes the file and frees the muxer.
    void close();

private:
    const FileFormatSlot* slots_;
    void* muxer_ = nullptr;
};

}  // namespace hostkit
