// One output file through the slots of a table entry, in either calling
// style; closed at destruction. The slots are called as they are: the
// caller checks the entry first (hasSingleStreamSlots, hasMultiStreamSlots).
// Inline: a sample costs the slot call and nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mx_qorn/mx_qorn.h>

#include "hostkit/Text.h"

namespace hostkit {

class SingleStreamFile {
public:
    explicit SingleStreamFile(const FileFormatDesc& entry) : slots_(entry.slots) {}
    ~SingleStreamFile() { close(); }
    SingleStreamFile(const SingleStreamFile&) = delete;
    SingleStreamFile& operator=(const SingleStreamFile&) = delete;

    // CreateMediaFile; false when it gives no handle.
    bool create(const MxqChar* path, const EncParam* param) {
        close();
        handle_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(path, param);
        return handle_ != nullptr;
    }
    bool create(const std::u16string& path, const EncParam& param) { return create(mxq(path), &param); }
    void* handle() const { return handle_; }

    int32_t writeVideo(const VideoSampleDesc& sample) {
        return slots_[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData(handle_, &sample);
    }
    int32_t writeAudio(const AudioSampleDesc& sample, const int32_t* frameSizes) {
        return slots_[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData(handle_, &sample, frameSizes);
    }
    // In the slot's order: auxData (the PPS, or nothing), then extraData.
    void writeExtraData(const uint8_t* aux, int32_t auxLength, const uint8_t* extra, int32_t extraLength) {
        slots_[MXQ_SLOT_WRITE_EXTRA_DATA].WriteExtraData(handle_, aux, auxLength, extra, extraLength);
    }
    void close() {
        if (handle_) slots_[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(handle_);
        handle_ = nullptr;
    }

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
    bool create() {
        close();
        muxer_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE_MULTI_STREAM].CreateMediaFileMultiStream();
        return muxer_ != nullptr;
    }
    void* muxer() const { return muxer_; }

    int32_t addStream(int32_t type, int32_t program, int32_t inIndex, int32_t outIndex, const EncParam& info) {
        return slots_[MXQ_SLOT_ADD_STREAM_INFO_MULTI_STREAM].AddStreamInfoMultiStream(muxer_, type, program, inIndex,
                                                                                      outIndex, &info);
    }
    // InitMediaFileMultiStream's own result (1: the file is open).
    int32_t init(uint32_t fileFourcc, const std::u16string& path) {
        return slots_[MXQ_SLOT_INIT_MEDIA_FILE_MULTI_STREAM].InitMediaFileMultiStream(muxer_, fileFourcc, mxq(path));
    }
    int32_t writeVideo(int32_t outIndex, VideoSampleDesc& sample) {
        return slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(muxer_, outIndex, &sample, nullptr);
    }
    int32_t writeAudio(int32_t outIndex, AudioSampleDesc& sample, const int32_t* frameSizes) {
        return slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(muxer_, outIndex, &sample, frameSizes);
    }
    // blob: see extraDataBlob.
    void writeExtraData(int32_t stream, const std::vector<uint8_t>& blob) {
        slots_[MXQ_SLOT_WRITE_EXTRA_DATA_MULTI_STREAM].WriteExtraDataMultiStream(muxer_, stream, blob.data(),
                                                                                 int32_t(blob.size()));
    }
    // Closes the file and frees the muxer.
    void close() {
        if (muxer_) slots_[MXQ_SLOT_CLOSE_MEDIA_FILE_MULTI_STREAM].CloseMediaFileMultiStream(muxer_);
        muxer_ = nullptr;
    }

private:
    const FileFormatSlot* slots_;
    void* muxer_ = nullptr;
};

}  // namespace hostkit
